/*
 * Runs the app's page in a WebKitGTK view inside a GTK window and turns how that ends into an exit
 * status. runWindow puts a Shell on its stack; run() builds the widgets, gives App its callbacks,
 * loads the page and blocks in gtk_main until beginClose, after which finish() tears everything
 * down. Page calls arrive in onScriptMessage, run on a detached thread each, and their answers are
 * posted back through onMain. File dialogs go the other way: a worker blocks in runDialog on a
 * future that the main loop fulfils. State such as closing_ and dialogs_ has no lock and belongs
 * to the main thread, while workersMu_ guards the worker count.
 */
#include "desktop/window.hpp"

#include <glib-unix.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// Runs `fn` on the main thread (now, if this is the main thread's loop turn;
// otherwise queued). Safe from any thread.
void onMain(std::function<void()> fn) {
    // A null context means the default one, which gtk_main and finish() iterate. The callable is
    // copied to the heap because it may outlive this call; it runs once, and GLib's destroy notify
    // then deletes it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void writeError(const std::string& text) {
    const std::string line = "Error: " + text + "\n";
    (void)writeStandardError(line);
}

// A closing window also answers with an empty list, so callers see shutdown as a cancelled dialog.
struct DialogAnswer {
    std::vector<std::string> paths;  // empty when cancelled
};

class Shell;

// One open file chooser; answered exactly once (by the user or at shutdown).
struct OpenDialog {
    Shell* shell = nullptr;
    // Null until the lambda queued by runDialog has made it; then one reference, dropped by
    // whichever of onDialogResponse and cancelDialogs answers.
    GtkFileChooserNative* chooser = nullptr;
    // Must be set before the struct is deleted: a promise destroyed without a value makes the
    // waiting worker's get() throw.
    std::promise<DialogAnswer> answer;
};

// Signal handlers, queued lambdas and worker threads hold this object's raw address, so it must
// neither move nor go away before finish() has waited for them.
class Shell {
public:
    Shell(App& app, const WindowHooks& hooks) : app_(app), hooks_(hooks) {
        page_ = hooks.page ? hooks.page : embeddedPage();
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    int run();

private:
    // ---- set-up
    void buildWindow();
    ShellContext shellContext();

    // ---- page and bridge (main thread)
    static void onSchemeRequest(WebKitURISchemeRequest* req, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer);
    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    void showOnce();
    // Judges the address the view has at this moment, so it must be asked again for each call or
    // event. No view or no address counts as not ours.
    bool pageIsOurs() const { return view_ && isAppUri(webkit_web_view_get_uri(view_)); }
    void emitToPage(const std::string& name, const nlohmann::json& args);

    // ---- drops (main thread)
    static gboolean onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self);
    static void onDragDataReceived(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data,
                                   guint info, guint time, gpointer self);

    // ---- dialogs: asked from workers, shown on the main thread
    Result<std::vector<std::string>> askFiles(const OpenFilesDialog& d);
    Result<std::string> askFolder(const std::string& title);
    DialogAnswer runDialog(std::function<GtkFileChooserNative*()> make);
    static void onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer od);
    void cancelDialogs();

    // ---- workers and closing
    void startWorker(std::function<void()> fn);
    void beginClose();
    void finish();

    App& app_;
    // Not a copy: the caller's hooks must live until run() returns, since onShown is read only
    // when a load ends.
    const WindowHooks& hooks_;
    AssetLookup page_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    bool shown_ = false;
    // Never cleared once set. From then on page calls are refused, events and drops are discarded,
    // and dialogs not yet shown are answered as cancelled.
    bool closing_ = false;  // main thread only
    std::string shellError_;
    // Zero when there is no watch to remove, either not yet added or already ended by its own
    // callback.
    guint interruptWatch_ = 0;

    // Held so that its address cannot come back as another drag's while we wait.
    void setPendingDrop(GdkDragContext* ctx) {
        // The new reference is taken before the old one is dropped, so passing the context already
        // held cannot free it.
        if (ctx) g_object_ref(ctx);
        if (pendingDrop_) g_object_unref(pendingDrop_);
        pendingDrop_ = ctx;
    }

    ShellContext::DropHandler dropHandler_;
    GdkDragContext* pendingDrop_ = nullptr;  // the drop whose data we asked for

    // Dialogs on screen and not yet answered. Each has a worker blocked on it, which cancelDialogs
    // must release at shutdown.
    std::set<OpenDialog*> dialogs_;

    std::mutex workersMu_;
    std::condition_variable workersCv_;
    // Threads started and not yet done with their function. The Shell may be destroyed only after
    // this has fallen to 0.
    int workers_ = 0;
};

// ---------------------------------------------------------------------------

void Shell::buildWindow() {
    // Ephemeral: the web view keeps no website data on disk. This reference is ours until finish()
    // drops it.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, "app", onSchemeRequest, this, nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The bridge script goes only into top-level pages of this origin, and at document start, so
    // that it is in place before the page's own scripts run.
    static const char* const allow[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeChannel, nullptr);
    // The signal's detail picks the channel: with kBridgeChannel as "glimsor" the name becomes
    // script-message-with-reply-received::glimsor.
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                     G_CALLBACK(onScriptMessage), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    // The context and content manager can be given only at construction, hence g_object_new. The
    // view takes its own references, so those to the settings and the manager are released right
    // after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // No context menu of the web view's own.
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                           WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    // Ours run before the web view's own handlers: the drop and the data asked
    // for it are taken here, while enter, motion and leave go on to the page.
    g_signal_connect(view_, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(onDragDataReceived), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // The minimum is set on the view, not the window: GTK will not shrink a window below what its
    // child requests.
    gtk_widget_set_size_request(GTK_WIDGET(view_), kMinWidth, kMinHeight);
    // The window now owns the view, so destroying the window in finish() takes the view with it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // White, not the theme's grey, until the page has painted.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<Shell*>(self)->beginClose();
                         // TRUE stops GTK from destroying the window here; finish() still needs it
                         // and destroys it after the work has stopped.
                         return TRUE;
                     }),
                     this);
}

// The two dialog callbacks block their caller until the user answers, so they are for worker
// threads. Emitting only queues the event and returns.
ShellContext Shell::shellContext() {
    ShellContext ctx;
    ctx.openFiles = [this](const OpenFilesDialog& d) { return askFiles(d); };
    ctx.chooseFolder = [this](const std::string& title) { return askFolder(title); };
    ctx.emit = [this](const std::string& name, const nlohmann::json& args) {
        // Name and arguments are captured by value, because the caller's references may be gone
        // when the queued call runs.
        onMain([this, name, args] { emitToPage(name, args); });
    };
    ctx.onFileDrop = [this](ShellContext::DropHandler h) { dropHandler_ = std::move(h); };
    return ctx;
}

int Shell::run() {
    buildWindow();

    ShellContext ctx = shellContext();
    // The hook may replace callbacks here, before the context is moved into App.
    if (hooks_.adjustShell) hooks_.adjustShell(ctx);
    // Startup has returned before the page can make its first call.
    app_.Startup(std::move(ctx));

    // A signal closes the window the way the user would.
    interruptWatch_ = g_unix_fd_add(
        static_cast<int>(interruptHandle()), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            auto* s = static_cast<Shell*>(self);
            // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise
            // finish() would try to remove it a second time.
            s->interruptWatch_ = 0;
            s->beginClose();
            return G_SOURCE_REMOVE;
        },
        this);

    if (hooks_.onCreated) hooks_.onCreated(WindowHandle{GTK_WINDOW(window_), view_, [this] { beginClose(); }});
    // This only starts the load. Its requests and signals are handled once gtk_main runs, and the
    // window stays hidden until showOnce.
    webkit_web_view_load_uri(view_, kPageUri);
    gtk_main();
    finish();
    if (!shellError_.empty()) {
        writeError(shellError_);
        return 1;
    }
    return 0;
}

// ---- page ---------------------------------------------------------------

void Shell::onSchemeRequest(WebKitURISchemeRequest* req, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    AssetResponse r;
    // The handler is registered for the whole scheme, so requests for other hosts under it land
    // here too and get a 404.
    if (!isAppUri(webkit_uri_scheme_request_get_uri(req))) {
        r = AssetResponse{404, "text/plain; charset=utf-8", "404 Not Found"};
    } else {
        const char* raw = webkit_uri_scheme_request_get_path(req);
        // Asset names are looked up decoded: "/a%20b.png" becomes "/a b.png". A malformed escape
        // gives null, which is passed on as an empty path.
        char* path = g_uri_unescape_string(raw ? raw : "/", nullptr);
        r = serveAsset(s->page_, path ? path : "");
        g_free(path);
    }
    // g_bytes_new copies the body, so WebKit can go on reading the stream after r has gone.
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(resp, r.contentType.c_str());
    // Also as a header, so that the charset is honoured and scripts can read it.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", r.contentType.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Shell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Any other address is ignored, which leaves the current page in place. TRUE tells
            // WebKit that the decision has been made here.
            if (isAppUri(uri))
                webkit_policy_decision_use(d);
            else
                webkit_policy_decision_ignore(d);
            return TRUE;
        }
        // No second window is opened, not even for the app's own address.
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(d);
            return TRUE;
        // Other decisions, such as those about responses, are left to WebKit's default handling.
        default:
            return FALSE;
    }
}

gboolean Shell::onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self) {
    auto* s = static_cast<Shell*>(self);
    // Only the app's own page may call App.
    if (!s->pageIsOurs() || s->closing_) {
        // The error reply makes the page's call fail instead of hanging. Refusing calls while
        // closing also means that no new worker starts while finish() waits for the count to fall.
        webkit_script_message_reply_return_error_message(reply, "not available");
        return TRUE;
    }
    // The message is copied into a plain string, so the worker needs no JavaScript value to read
    // it.
    char* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    g_free(raw);

    // JavaScript values and the reply are touched on the main thread only.
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The reply and the context must outlive this handler. The extra references are dropped in the
    // lambda below, after the answer has been delivered.
    webkit_script_message_reply_ref(reply);
    s->startWorker([s, text = std::move(text), js, reply] {
        std::string encoded = encodeAnswer(dispatchMessage(s->app_, text));
        onMain([js, reply, encoded = std::move(encoded)] {
            JSCValue* v = jsc_value_new_string(js, encoded.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
    return TRUE;
}

void Shell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // WebKit also reports a finished load after a failed one; shown_ makes the second call do
    // nothing.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Shell*>(self)->showOnce();
}

gboolean Shell::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) {
    // Whatever went wrong, the window must not stay hidden.
    static_cast<Shell*>(self)->showOnce();
    // FALSE lets WebKit go on with its own handling of the failure.
    return FALSE;
}

void Shell::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    // A termination requested through WebKit's own API is not a failure and must not close the
    // window with an error.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // Set before closing, because run() reads it after the loop has ended: a non-empty text is
    // printed and turns the exit status into 1.
    s->shellError_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "网页进程内存不足" : "网页进程意外退出";
    s->beginClose();
}

void Shell::showOnce() {
    if (shown_ || closing_) return;
    shown_ = true;
    gtk_widget_show_all(window_);
    if (hooks_.onShown) hooks_.onShown();
}

void Shell::emitToPage(const std::string& name, const nlohmann::json& args) {
    // Such events are dropped, not kept for later, so the page cannot count on receiving those
    // sent before it was loaded.
    if (closing_ || !pageIsOurs()) return;
    const std::string js = eventScript(name, args);
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// ---- drops ----------------------------------------------------------------

gboolean Shell::onDragDrop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    GdkAtom uriList = gdk_atom_intern_static_string(kUriListTarget);
    bool offersUris = false;
    // Atoms are interned, so equal names give equal pointers and a plain comparison is enough.
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uriList) offersUris = true;
    // Anything but files from outside (say, an image dragged within the page)
    // stays the page's.
    if (!offersUris || gtk_drag_get_source_widget(ctx) != nullptr) return FALSE;
    // Recorded before the request, so that onDragDataReceived can tell this reply from data the
    // web view asked for itself.
    s->setPendingDrop(ctx);
    gtk_drag_get_data(w, ctx, uriList, time);
    // TRUE accepts the drop, which obliges us to call gtk_drag_finish once the data has come.
    return TRUE;
}

void Shell::onDragDataReceived(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                               guint time, gpointer self) {
    auto* s = static_cast<Shell*>(self);
    // Data the web view asked for while the drag moves is its own business.
    if (ctx != s->pendingDrop_ || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string(kUriListTarget))
        return;
    s->setPendingDrop(nullptr);
    // Keeps the web view's own handler from processing the same data.
    g_signal_stop_emission_by_name(w, "drag-data-received");

    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u) {
            // Gives null for anything that is not a local file, such as an https link, and that
            // entry is skipped. Escapes are decoded, so "a%20b.png" arrives as "a b.png".
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.emplace_back(file);
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    // The drop counts as successful if at least one path was found. The FALSE tells the source not
    // to delete its files, as it would after a move.
    gtk_drag_finish(ctx, !paths.empty(), FALSE, time);
    if (!paths.empty() && s->dropHandler_ && !s->closing_) s->dropHandler_(x, y, paths);
}

// ---- dialogs --------------------------------------------------------------

void Shell::onDialogResponse(GtkNativeDialog* dialog, gint response, gpointer p) {
    auto* od = static_cast<OpenDialog*>(p);
    DialogAnswer a;
    // Every other response, such as cancelling or closing the dialog, leaves the list empty.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* f = files; f; f = f->next) {
            a.paths.emplace_back(static_cast<char*>(f->data));
            g_free(f->data);
        }
        g_slist_free(files);
    }
    // Taken out of the set before the delete, so that cancelDialogs never meets a freed pointer.
    od->shell->dialogs_.erase(od);
    g_object_unref(od->chooser);
    od->answer.set_value(std::move(a));
    delete od;
}

// Call this from a worker only. On the main thread the wait below would stop the loop that has to
// deliver the user's answer.
DialogAnswer Shell::runDialog(std::function<GtkFileChooserNative*()> make) {
    auto* od = new OpenDialog;
    od->shell = this;
    // Taken before the dialog is queued, because od may already be answered and deleted when this
    // thread goes on to wait.
    std::future<DialogAnswer> answer = od->answer.get_future();
    onMain([this, od, make = std::move(make)] {
        // A request can still be queued when closing begins. It is answered here, as cancelDialogs
        // knows only the dialogs already in the set.
        if (closing_) {
            od->answer.set_value({});
            delete od;
            return;
        }
        od->chooser = make();
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(od->chooser), TRUE);
        dialogs_.insert(od);
        g_signal_connect(od->chooser, "response", G_CALLBACK(onDialogResponse), od);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(od->chooser));
    });
    return answer.get();
}

Result<std::vector<std::string>> Shell::askFiles(const OpenFilesDialog& d) {
    return runDialog([this, d] {
        GtkFileChooserNative* c = gtk_file_chooser_native_new(d.title.c_str(), GTK_WINDOW(window_),
                                                              GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(c), TRUE);
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, d.filterName.c_str());
        // One filter holds all the patterns, and a file is listed if it matches any of them.
        for (const auto& p : caselessPatterns(d.pattern)) gtk_file_filter_add_pattern(filter, p.c_str());
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(c), filter);  // takes the filter
        return c;
    }).paths;
}

Result<std::string> Shell::askFolder(const std::string& title) {
    DialogAnswer a = runDialog([this, title] {
        return gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                           nullptr, nullptr);
    });
    // Cancelling is not an error: the result is a success holding an empty string.
    return a.paths.empty() ? std::string() : a.paths.front();
}

void Shell::cancelDialogs() {
    // Walks a copy, so the loop does not depend on the set staying unchanged while dialogs are
    // being hidden.
    for (OpenDialog* od : std::set<OpenDialog*>(dialogs_)) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(od->chooser));
        // No later response may reach od, which is deleted below.
        g_signal_handlers_disconnect_by_data(od->chooser, od);
        g_object_unref(od->chooser);
        // Wakes the worker blocked in runDialog; without an answer it would never end and finish()
        // would wait for ever.
        od->answer.set_value({});
        delete od;
    }
    dialogs_.clear();
}

// ---- workers and closing ----------------------------------------------------

void Shell::startWorker(std::function<void()> fn) {
    {
        std::lock_guard lock(workersMu_);
        // Counted before the thread exists, so finish() cannot read 0 while a worker is about to
        // start.
        ++workers_;
    }
    // A thread per call: a CompressFile waiting for a slot must never hold up
    // the others.
    std::thread([this, fn = std::move(fn)] {
        fn();
        std::lock_guard lock(workersMu_);
        // Notified with the lock held: finish() cannot see the 0 and let the Shell go until this
        // thread has released the mutex.
        if (--workers_ == 0) workersCv_.notify_all();
    }).detach();
}

void Shell::beginClose() {
    if (closing_) return;
    closing_ = true;
    // Only ends the loop. The clean-up is left to finish(), which run() calls once gtk_main has
    // returned.
    gtk_main_quit();
}

void Shell::finish() {
    closing_ = true;
    if (interruptWatch_) g_source_remove(interruptWatch_);
    gtk_widget_hide(window_);
    // Sends the hide request to the display now, as the loop is not running while Shutdown works
    // and the window would otherwise linger.
    gdk_display_flush(gtk_widget_get_display(window_));
    // Must come before the wait below, since workers with an open dialog cannot end until it is
    // answered.
    cancelDialogs();

    // Running compressions stop their tools and restore their files; nothing
    // may remain when the tool folder is removed after we return.
    app_.Shutdown(requestStop);

    // Workers still hand their answers to this thread: keep serving it until
    // every one has ended.
    for (;;) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::unique_lock lock(workersMu_);
        // A queued answer does not signal this condition, so the wait is cut to 20 ms before the
        // main context is served again. The lock is released at the end of each round, which lets
        // workers lower the count.
        if (workersCv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return workers_ == 0; })) break;
    }
    // Drops the reference to a drag whose data never arrived.
    setPendingDrop(nullptr);
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    // An answer queued after the last round but before the count reached 0 is still waiting.
    // Running it releases its reply and JavaScript context.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<std::string> caselessPatterns(const std::string& pattern) {
    // Splits a list at semicolons and makes each ASCII letter match both cases: "*.jpg; *.JP2"
    // gives "*.[jJ][pP][gG]" and "*.[jJ][pP]2".
    std::vector<std::string> out;
    size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. An empty pattern passes once
    // with an empty piece, which is skipped, so the result is an empty list.
    while (start <= pattern.size()) {
        size_t end = pattern.find(';', start);
        if (end == std::string::npos) end = pattern.size();
        std::string p = pattern.substr(start, end - start);
        while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front()))) p.erase(0, 1);
        while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.pop_back();
        if (!p.empty()) {
            std::string q;
            for (char c : p) {
                const auto u = static_cast<unsigned char>(c);
                // Bytes from 0x80 up are parts of UTF-8 characters and must stay as they are;
                // bracketing them singly would break the character.
                if (std::isalpha(u) && u < 0x80) {
                    q += '[';
                    q += static_cast<char>(std::tolower(u));
                    q += static_cast<char>(std::toupper(u));
                    q += ']';
                } else {
                    q += c;
                }
            }
            out.push_back(std::move(q));
        }
        start = end + 1;
    }
    return out;
}

bool isAppUri(const char* uri) {
    if (!uri) return false;
    // The address is parsed, not compared by prefix, so a longer host that merely begins with
    // "localhost" is refused. What cannot be parsed is not ours either.
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!u) return false;
    const char* scheme = g_uri_get_scheme(u);
    const char* host = g_uri_get_host(u);
    // Scheme and host are compared without regard to case. A port of -1 means none was given, so
    // an explicit port fails, as does a user name before the host.
    const bool ours = scheme && host && g_ascii_strcasecmp(scheme, "app") == 0 &&
                      g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_port(u) == -1 &&
                      g_uri_get_userinfo(u) == nullptr;
    g_uri_unref(u);
    return ours;
}

int runWindow(App& app, const WindowHooks& hooks) {
    // Unlike gtk_init, this returns FALSE when no display can be opened instead of ending the
    // process, so the failure can be reported. It must precede the Shell, whose run() creates
    // widgets.
    if (!gtk_init_check(nullptr, nullptr)) {
        writeError("无法打开图形显示");
        return 1;
    }
    Shell shell(app, hooks);
    return shell.run();
}

}  // namespace glimsor
