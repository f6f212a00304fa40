/*
 * Connects the page's script messages to CallThreads in WebKitGTK. After install, each message
 * reaches onMessage, which refuses it on the spot or passes it to calls_, whose reply goes out
 * later. The signal holds this object as a bare pointer, so the object must outlive the messages.
 */
#include "desktop/gtk/bridge_channel.hpp"

#include "desktop/bridge_script.hpp"
#include "desktop/gtk/main_thread.hpp"
#include "desktop/gtk/page_scheme.hpp"
#include "desktop/window_identity.hpp"

namespace glimsor {

BridgeChannel::BridgeChannel(App& app, std::function<bool()> acceptCalls)
    : acceptCalls_(std::move(acceptCalls)), calls_(app, onMainThread) {}

Status BridgeChannel::install(WebKitUserContentManager* ucm) {
    // Built first, so that a failure returns before the content manager has been changed.
    Result<std::string> code = bridgeScript();
    if (!code) return fail(code.error());
    // The trailing * limits the script to addresses that begin with kPageUri; the list must end in
    // nullptr.
    static const std::string pattern = kPageUri + "*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(code->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    // The manager keeps its own reference, so this one can go.
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeChannel, nullptr);
    // The part after "::" is the signal's detail: only messages sent on this channel arrive here.
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                     G_CALLBACK(onMessage), this);
    return {};
}

gboolean BridgeChannel::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
    auto* b = static_cast<BridgeChannel*>(self);
    // Only the app's own page may call App.
    if (!b->acceptCalls_()) {
        webkit_script_message_reply_return_error_message(reply, "not available");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);

    // JavaScript values and the reply are touched on the main thread only.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The reply is sent after this function has returned, so the reply and the context each need a
    // reference of their own. The lambda drops both, which means it must run exactly once for each
    // message.
    webkit_script_message_reply_ref(reply);
    b->calls_.serve(std::move(text), [js, reply](const std::string& answer) {
        JSCValue* v = jsc_value_new_string(js, answer.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    });
    return TRUE;
}

void BridgeChannel::waitForCalls() {
    calls_.waitAll([] {
        // FALSE means do not block: this handles what is ready and then lets waitAll look at its
        // count again.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    });
}

}  // namespace glimsor
