// The page's access to the backend: the bridge script defines window.App,
// window.AppEvents and window.AppConstants before this page loads.

// Every backend call goes through here: a missing bridge or a synchronous
// throw becomes a rejection like any other, so callers only handle promises.
export function call(method, ...args) {
  return new Promise((resolve) => resolve(window.App[method](...args)));
}

export function errorText(err) {
  if (typeof err === 'string') return err;
  return String(err && err.message !== undefined ? err.message : err);
}

export function subscribe(name, callback) {
  try {
    window.AppEvents.on(name, callback);
  } catch (err) {
    // Without the bridge there is nothing to receive; the page still works.
  }
}

// What only the backend knows: the default settings, the range of each number
// setting ({min, max} by key) and the image extensions. Empty without the bridge.
export const constants = window.AppConstants || { settingDefaults: {}, settingLimits: {}, imageExtensions: [] };
