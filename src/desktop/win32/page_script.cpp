// The script WebView2 runs at the start of every document: a reply channel
// over chrome.webview in the shape the shared bridge script takes (a
// postMessage that returns a promise of the reply text), the shared script
// itself (bridge.js), and the forwarding of dropped files.
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/bridge_script.hpp"
#include "desktop/win32/page_script.hpp"
#include "desktop/window_identity.hpp"

namespace glimsor::win {

namespace {

// Opens a function of the page's origin and the channel's name.
const char* const kChannelScript = R"JS(((appOrigin, channelName) => {
  'use strict';
  // Only the app's own top-level document talks to the window.
  if (window !== window.top || location.origin !== appOrigin) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;

  // A reply carries the id of its call. The prefix, new for every document,
  // keeps an answer meant for an earlier document from settling a call of this one.
  const prefix = Math.random().toString(36).slice(2) + ':';
  let next = 0;
  const waiting = new Map();
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || typeof m.id !== 'string' || !waiting.has(m.id)) return;
    const settle = waiting.get(m.id);
    waiting.delete(m.id);
    settle(String(m.reply));
  });
  const channel = Object.freeze({
    postMessage(text) {
      return new Promise((resolve) => {
        const id = prefix + (++next);
        waiting.set(id, resolve);
        webview.postMessage(JSON.stringify({ id, call: String(text) }));
      });
    },
  });

  // Files dropped anywhere on the page go to the window, which reads their
  // paths; the page's own handlers still see the drop (highlight, default).
  window.addEventListener('drop', (e) => {
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files.length > 0 && typeof webview.postMessageWithAdditionalObjects === 'function') {
      webview.postMessageWithAdditionalObjects(JSON.stringify({ drop: true }), files);
    }
  }, true);

  // The shared script takes its channel from where WebKit would offer it;
  // it is there only while that script starts.
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ [channelName]: channel }) }),
    configurable: true,
  });
  try {
)JS";

const char* const kChannelEnd = R"JS(
  } finally {
    delete window.webkit;
  }
}))JS";

}  // namespace

Result<std::string> pageStartScript() {
    auto shared = bridgeScript();
    if (!shared) return fail(shared.error());
    const nlohmann::json origin = kWebView2PageOrigin, channel = kBridgeChannel;
    return std::string(kChannelScript) + *shared + kChannelEnd + "(" + origin.dump() + ", " + channel.dump() + ");\n";
}

}  // namespace glimsor::win
