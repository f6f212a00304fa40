#include "desktop/gtk/window.hpp"

#include <glib-unix.h>

#include <string>

#include "desktop/bridge_script.hpp"
#include "desktop/gtk/bridge_channel.hpp"
#include "desktop/gtk/colour_scheme.hpp"
#include "desktop/gtk/dialogs.hpp"
#include "desktop/gtk/drops.hpp"
#include "desktop/gtk/main_thread.hpp"
#include "desktop/gtk/page_scheme.hpp"
#include "desktop/session_images.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

namespace {

void writeError(const std::string& text) {
    const std::string line = "Error: " + text + "\n";
    (void)writeStandardError(line);
}

// The window and its lifetime; the page's origin, the bridge, drops and dialogs
// are parts of their own.
class DesktopWindow {
public:
    DesktopWindow(App& app, const WindowHooks& hooks)
        : app_(app),
          hooks_(hooks),
          origin_{hooks.page ? hooks.page : embeddedPage(),
                  [this](std::string_view path) -> std::optional<AssetResponse> {
                      if (closing_) return std::nullopt;
                      return serveSessionImage(app_, path);
                  }},
          bridge_(app, [this] { return !closing_ && pageIsOurs(); }) {}
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    int run();

private:
    Status build();
    ShellContext shellContext();
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    void showOnce();
    bool pageIsOurs() const { return view_ && isAppUri(webkit_web_view_get_uri(view_)); }
    void emitToPage(const std::string& name, const nlohmann::json& args);
    void askToClose();
    void beginClose();
    void finish();

    App& app_;
    const WindowHooks& hooks_;
    PageOrigin origin_;
    BridgeChannel bridge_;
    DropTarget drops_;
    Dialogs dialogs_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    GdkRGBA windowBackground_{};
    bool shown_ = false;
    bool closing_ = false;  // main thread only
    bool asked_ = false;    // the page was asked to confirm a close; main thread only
    guint askTimer_ = 0;
    std::string windowError_;
    guint interruptWatch_ = 0;
};

Status DesktopWindow::build() {
    // Before the web view exists, so that the page's first frame already
    // follows the desktop's light or dark preference.
    const std::string background = std::string(followDesktopColourScheme() ? kPageBackgroundDark : kPageBackground);
    context_ = webkit_web_context_new_ephemeral();
    registerPageScheme(context_, &origin_);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    Status bridged = bridge_.install(ucm);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                         "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);

    // The page's own background from the first frame on, so that no white
    // flashes up before the page has painted.
    GdkRGBA viewBackground{};
    gdk_rgba_parse(&viewBackground, background.c_str());
    webkit_web_view_set_background_color(view_, &viewBackground);

    keepOnAppOrigin(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // No context menu of the web view's own.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    drops_.attach(GTK_WIDGET(view_));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_widget_set_size_request(GTK_WIDGET(view_), kMinWidth, kMinHeight);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The same colour for the window: from GTK's first draw (CSS), and from
    // the moment it is mapped, before any draw (the X window's own background).
    windowBackground_ = viewBackground;
    g_signal_connect_after(window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                               G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                               gdk_window_set_background_rgba(gtk_widget_get_window(w),
                                                              &static_cast<DesktopWindow*>(self)->windowBackground_);
                               G_GNUC_END_IGNORE_DEPRECATIONS
                           }),
                           this);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<DesktopWindow*>(self)->askToClose();
                         return TRUE;
                     }),
                     this);
    dialogs_.setParent(GTK_WINDOW(window_));
    return bridged;
}

ShellContext DesktopWindow::shellContext() {
    ShellContext ctx;
    ctx.openFiles = [this](const OpenFilesDialog& d) { return dialogs_.askFiles(d); };
    ctx.chooseFolder = [this](const std::string& title) { return dialogs_.askFolder(title); };
    ctx.emit = [this](const std::string& name, const nlohmann::json& args) {
        onMainThread([this, name, args] { emitToPage(name, args); });
    };
    ctx.onFileDrop = [this](ShellContext::DropHandler h) { drops_.setHandler(std::move(h)); };
    ctx.closeWindow = [this] { onMainThread([this] { beginClose(); }); };
    return ctx;
}

int DesktopWindow::run() {
    if (Status built = build(); !built) {
        windowError_ = built.error().text;
        finish();
        writeError(windowError_);
        return 1;
    }

    ShellContext ctx = shellContext();
    if (hooks_.adjustShellContext) hooks_.adjustShellContext(ctx);
    // Startup has returned before the page can make its first call.
    app_.Startup(std::move(ctx));

    // A signal closes the window the way the user would.
    interruptWatch_ = g_unix_fd_add(
        static_cast<int>(interruptHandle()), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            auto* w = static_cast<DesktopWindow*>(self);
            w->interruptWatch_ = 0;
            w->beginClose();
            return G_SOURCE_REMOVE;
        },
        this);

    if (hooks_.onCreated) hooks_.onCreated(WindowHandle{GTK_WINDOW(window_), view_, [this] { beginClose(); }});
    webkit_web_view_load_uri(view_, kPageUri);
    gtk_main();
    finish();
    if (!windowError_.empty()) {
        writeError(windowError_);
        return 1;
    }
    return 0;
}

void DesktopWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<DesktopWindow*>(self)->showOnce();
}

gboolean DesktopWindow::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) {
    // Whatever went wrong, the window must not stay hidden.
    static_cast<DesktopWindow*>(self)->showOnce();
    return FALSE;
}

void DesktopWindow::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<DesktopWindow*>(self);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    w->windowError_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "网页进程内存不足" : "网页进程意外退出";
    w->beginClose();
}

void DesktopWindow::showOnce() {
    if (shown_ || closing_) return;
    shown_ = true;
    gtk_widget_show_all(window_);
    if (hooks_.onShown) hooks_.onShown();
}

void DesktopWindow::emitToPage(const std::string& name, const nlohmann::json& args) {
    if (closing_ || !pageIsOurs()) return;
    const std::string js = eventScript(name, args);
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

// While undo is possible the page asks the user first (and answers through
// App::CloseWindow); a second close while it asks, or a page that is not ours,
// closes at once, so a hung page never keeps the window open.
void DesktopWindow::askToClose() {
    if (!asked_ && shown_ && pageIsOurs() && app_.UndoPossible()) {
        asked_ = true;
        emitToPage(kCloseRequestedEvent, nlohmann::json::array());
        // The page's dialog may be dismissed; the next close asks again.
        askTimer_ = g_timeout_add_seconds(
            2,
            [](gpointer self) -> gboolean {
                auto* w = static_cast<DesktopWindow*>(self);
                w->asked_ = false;
                w->askTimer_ = 0;
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    beginClose();
}

void DesktopWindow::beginClose() {
    if (closing_) return;
    closing_ = true;
    gtk_main_quit();
}

void DesktopWindow::finish() {
    closing_ = true;
    if (interruptWatch_) g_source_remove(interruptWatch_);
    if (askTimer_) g_source_remove(askTimer_);
    gtk_widget_hide(window_);
    gdk_display_flush(gtk_widget_get_display(window_));
    dialogs_.closeAll();
    drops_.close();

    // Running compressions stop their tools and remove their work files (the
    // user's files are never touched before a result is complete); nothing
    // may remain when the tool folder is removed after we return.
    app_.Shutdown(requestStop);
    // Calls still hand their answers to this thread.
    bridge_.waitForCalls();

    gtk_widget_destroy(window_);
    g_object_unref(context_);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

int runWindow(App& app, const WindowHooks& hooks) {
    if (!gtk_init_check(nullptr, nullptr)) {
        writeError("无法打开图形显示");
        return 1;
    }
    DesktopWindow window(app, hooks);
    return window.run();
}

}  // namespace glimsor
