// The page's side of the bridge, injected before anything the page loads. This
// file is one function expression: the backend calls it with the names of the
// methods the page may call (its method table), with the constants only the
// backend knows (setting defaults and limits, image extensions) and with the
// name of the message channel it posts to. It defines:
//   App          one function per method; each returns a promise that resolves
//                with the method's value or rejects with its error text (or,
//                where the backend explains the failure, with its record and
//                the text as `message`)
//   AppEvents    on(name, callback) -> unsubscribe
//   AppConstants the constants, frozen
(function installBridge(methods, constants, channelName) {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[channelName];
  const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  const call = (method, args) => {
    if (!channel) return Promise.reject('bridge unavailable');
    let text;
    try {
      text = JSON.stringify({ method, args });
    } catch (e) {
      return Promise.reject(String((e && e.message) || e));
    }
    return channel.postMessage(text).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (hasOwn(answer, 'error')) {
          if (answer.failure && typeof answer.failure === 'object') {
            throw Object.freeze({ ...answer.failure, message: String(answer.error) });
          }
          throw answer.error;
        }
        return answer.value;
      },
      (e) => {
        throw String((e && e.message) || e);
      },
    );
  };

  const App = {};
  for (const m of methods) App[m] = (...args) => call(m, args);

  const listeners = new Map();
  const AppEvents = {
    on(name, callback) {
      if (typeof callback !== 'function') throw new TypeError('AppEvents.on: callback must be a function');
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = { callback };
      listeners.get(key).add(entry);
      return () => {
        listeners.get(key).delete(entry);
      };
    },
  };
  // Called by the backend; one failing subscriber must not silence the others.
  Object.defineProperty(AppEvents, 'dispatch_', {
    value: (name, args) => {
      const set = listeners.get(name);
      if (!set) return;
      for (const entry of [...set]) {
        try {
          entry.callback(...args);
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
    },
  });

  const deepFreeze = (value) => {
    if (value && typeof value === 'object') {
      for (const key of Object.keys(value)) deepFreeze(value[key]);
      Object.freeze(value);
    }
    return value;
  };

  Object.defineProperty(window, 'App', { value: Object.freeze(App), enumerable: true });
  Object.defineProperty(window, 'AppEvents', { value: Object.freeze(AppEvents), enumerable: true });
  Object.defineProperty(window, 'AppConstants', { value: deepFreeze(constants), enumerable: true });
});
