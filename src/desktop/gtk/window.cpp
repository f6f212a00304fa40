/*
 * Builds the GTK window with its web view and carries out what WindowShell asks of it through
 * WindowBackend. create() makes the view, then the window around it, and fills the ShellContext
 * with callbacks into dialogs and drops. run() starts the page load and stays in GTK's loop until
 * quit(). hide() ends dialogs and drops but still needs the window, so it belongs before
 * destroy(). Signal handlers get the backend as a plain pointer, so it has to outlive the view and
 * the loop.
 */
#include "desktop/gtk/window.hpp"

#include <glib-unix.h>

#include <string>

#include "desktop/gtk/bridge_channel.hpp"
#include "desktop/gtk/colour_scheme.hpp"
#include "desktop/gtk/dialogs.hpp"
#include "desktop/gtk/show_in_folder.hpp"
#include "desktop/gtk/drops.hpp"
#include "desktop/gtk/main_thread.hpp"
#include "desktop/gtk/page_scheme.hpp"
#include "desktop/session_images.hpp"
#include "desktop/window_identity.hpp"
#include "platform/interrupt.hpp"

namespace glimsor {

namespace {

// The GTK side of the window: the GtkWindow and its web view, the page's
// origin, the bridge, drops and dialogs. The life around them is WindowShell's.
class GtkWindowBackend final : public WindowBackend {
public:
    // shell_ is declared before origin_ and bridge_, whose callbacks read it, so it is built
    // before them and destroyed after them.
    GtkWindowBackend(App& app, const WindowHooks& hooks)
        : hooks_(hooks),
          shell_(app, *this, hooks),
          origin_{hooks.page ? hooks.page : embeddedPage(), isSessionImagePath,
                  [this, &app](std::string_view path) -> std::optional<SessionPicture> {
                      // Once the shell is closing, a picture request finds nothing and is answered
                      // 404.
                      if (shell_.closing()) return std::nullopt;
                      return openSessionImage(app, path);
                  },
                  app.toolFolder()},
          bridge_(app, [this] { return !shell_.closing() && pageIsOurs(); }) {}
    GtkWindowBackend(const GtkWindowBackend&) = delete;
    GtkWindowBackend& operator=(const GtkWindowBackend&) = delete;

    int runShell() { return shell_.run(); }

    Status create(ShellContext& ctx) override;
    void run() override;
    void show() override { gtk_widget_show_all(window_); }
    void post(std::function<void()> fn) override { onMainThread(std::move(fn)); }
    // False until the view exists.
    bool pageIsOurs() const override { return view_ && isAppUri(webkit_web_view_get_uri(view_)); }
    void runScript(const std::string& js) override {
        // No callback is given, so the script's result and errors are not seen here.
        webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
    void quit() override { gtk_main_quit(); }
    void hide() override;
    void waitForCalls() override { bridge_.waitForCalls(); }
    void destroy() override;

private:
    WebKitWebView* makeView(const GdkRGBA& background);
    void makeWindow(const std::string& background);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

    // A reference: the caller's hooks must last as long as the backend.
    const WindowHooks& hooks_;
    WindowShell shell_;
    // Its address is registered with context_, so it must stay in place while the context lives.
    PageOrigin origin_;
    BridgeChannel bridge_;
    DropTarget drops_;
    Dialogs dialogs_;

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    GdkRGBA windowBackground_{};
    // The outcome of installing the bridge in makeView, kept so that create() can return it once
    // the window is built.
    Status bridged_;
    // Zero when there is no watch to remove.
    guint interruptWatch_ = 0;
};

Status GtkWindowBackend::create(ShellContext& ctx) {
    // Before the web view exists, so that the page's first frame already
    // follows the desktop's light or dark preference.
    const std::string background = std::string(followDesktopColourScheme() ? kPageBackgroundDark : kPageBackground);
    // The page's own background from the first frame on, so that no white
    // flashes up before the page has painted.
    gdk_rgba_parse(&windowBackground_, background.c_str());
    view_ = makeView(windowBackground_);
    // Puts view_ into the window, so the view has to be made first.
    makeWindow(background);

    // This and chooseFolder block the calling thread until the user answers or hide() closes the
    // dialogs.
    ctx.openFiles = [this](const OpenFilesDialog& d) { return dialogs_.askFiles(d); };
    ctx.chooseFolder = [this](const std::string& title) { return dialogs_.askFolder(title); };
    ctx.onFileDrop = [this](ShellContext::DropHandler h) { drops_.setHandler(std::move(h)); };
    ctx.showInFolder = showInFileManager;
    // WebKit turns the tooltip on again when the pointer next meets a title.
    ctx.hideTooltip = [this] {
        // Callers may be on another thread, and GTK is touched only on the main one. Turning the
        // tooltip off and then asking for a new query makes a visible one go away.
        onMainThread([this] {
            if (!view_) return;
            gtk_widget_set_has_tooltip(GTK_WIDGET(view_), FALSE);
            gtk_widget_trigger_tooltip_query(GTK_WIDGET(view_));
        });
    };
    return bridged_;
}

WebKitWebView* GtkWindowBackend::makeView(const GdkRGBA& background) {
    // An ephemeral context keeps its website data in memory, not on disk.
    context_ = webkit_web_context_new_ephemeral();
    // Registered before the view is made, so that the first load already finds the scheme.
    registerPageScheme(context_, &origin_);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    bridged_ = bridge_.install(ucm);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              ucm, "settings", settings, nullptr));
    // The view holds its own references to the settings and the content manager. Ours to context_
    // is kept until destroy().
    g_object_unref(settings);
    g_object_unref(ucm);
    webkit_web_view_set_background_color(view, &background);

    keepOnAppOrigin(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    // No context menu of the web view's own.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    drops_.attach(GTK_WIDGET(view));
    return view;
}

void GtkWindowBackend::makeWindow(const std::string& background) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWindowWidth, kWindowHeight);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    // Set on the view, so the minimum applies to the page's area, and GTK keeps the window at
    // least large enough for it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), kMinWindowWidth, kMinWindowHeight);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The same colour for the window: from GTK's first draw (CSS), and from
    // the moment it is mapped, before any draw (the X window's own background).
    g_signal_connect_after(window_, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                               // The GdkWindow exists only once the widget is realized, so this
                               // can't be done right after gtk_window_new. GTK 3 marks the call as
                               // deprecated, hence the muted warnings.
                               G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                               gdk_window_set_background_rgba(gtk_widget_get_window(w),
                                                              &static_cast<GtkWindowBackend*>(self)->windowBackground_);
                               G_GNUC_END_IGNORE_DEPRECATIONS
                           }),
                           this);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    // Added to this window's own style context, so the rule doesn't reach other windows.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         // The shell decides what a close request leads to; TRUE keeps GTK from
                         // destroying the window by itself.
                         static_cast<GtkWindowBackend*>(self)->shell_.closeRequested();
                         return TRUE;
                     }),
                     this);
    dialogs_.setParent(GTK_WINDOW(window_));
}

void GtkWindowBackend::run() {
    // A signal closes the window the way the user would.
    interruptWatch_ = g_unix_fd_add(
        static_cast<int>(interruptHandle()), G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            auto* w = static_cast<GtkWindowBackend*>(self);
            // Returning G_SOURCE_REMOVE drops the source, so the id is cleared first; otherwise
            // hide() would try to remove a source that is gone.
            w->interruptWatch_ = 0;
            w->shell_.close();
            return G_SOURCE_REMOVE;
        },
        this);

    // Called before the load starts, so a hook can connect to the view ahead of the page's first
    // events.
    if (hooks_.onCreated) hooks_.onCreated(WindowHandle{GTK_WINDOW(window_), view_, [this] { shell_.close(); }});
    webkit_web_view_load_uri(view_, kPageUri.c_str());
    gtk_main();
}

void GtkWindowBackend::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // WebKit reports a failed load as finished too, so pageLoaded() can be called more than once
    // for one load.
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkWindowBackend*>(self)->shell_.pageLoaded();
}

gboolean GtkWindowBackend::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) {
    // Whatever went wrong, the window must not stay hidden.
    static_cast<GtkWindowBackend*>(self)->shell_.pageLoaded();
    // FALSE leaves the error page to WebKit's default handling.
    return FALSE;
}

void GtkWindowBackend::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* w = static_cast<GtkWindowBackend*>(self);
    // An end asked for through WebKit's API is not a crash, so it isn't reported as a failure.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    w->shell_.fail(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "网页进程内存不足" : "网页进程意外退出");
}

void GtkWindowBackend::hide() {
    if (interruptWatch_) g_source_remove(interruptWatch_);
    interruptWatch_ = 0;
    gtk_widget_hide(window_);
    // Sends the request to the display at once; otherwise it could sit in the buffer until the
    // loop next runs, with the window still on screen.
    gdk_display_flush(gtk_widget_get_display(window_));
    // Releases threads blocked in askFiles or askFolder, which would otherwise wait for a response
    // that can't come any more.
    dialogs_.closeAll();
    drops_.close();
}

void GtkWindowBackend::destroy() {
    gtk_widget_destroy(window_);
    g_object_unref(context_);
    // Runs what is still queued for the main thread while the backend exists, without waiting for
    // new work. A dialog request that arrives this late gets an empty answer from run's closure.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

int runWindow(App& app, const WindowHooks& hooks) {
    // gtk_init would end the process when there is no display; the check returns instead, so that
    // the error can be written and 1 returned.
    if (!gtk_init_check(nullptr, nullptr)) {
        writeWindowError("无法打开图形显示");
        return 1;
    }
    // Lives on this stack frame, so the hooks and the app outlast it.
    GtkWindowBackend window(app, hooks);
    return window.runShell();
}

}  // namespace glimsor
