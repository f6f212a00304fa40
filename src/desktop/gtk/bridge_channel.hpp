#pragma once
// The bridge in WebKitGTK: the bridge script injected into the app's page, and
// the page's messages served through CallThreads, answered on the main thread.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "desktop/app.hpp"
#include "desktop/call_threads.hpp"

namespace glimsor {

class BridgeChannel {
public:
    // `acceptCalls` is asked on the main thread for every message: false
    // (another page, or the window closing) refuses it.
    BridgeChannel(App& app, std::function<bool()> acceptCalls);
    BridgeChannel(const BridgeChannel&) = delete;
    BridgeChannel& operator=(const BridgeChannel&) = delete;

    // Adds the script and the message handler to the view's content manager.
    Status install(WebKitUserContentManager* ucm);

    // Waits for every call still running, serving the main loop meanwhile.
    void waitForCalls();

private:
    static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self);

    std::function<bool()> acceptCalls_;
    CallThreads calls_;
};

}  // namespace glimsor
