#pragma once
// The desktop window on GTK: one GtkWindow holding one web view that shows
// the page from the app:// origin and carries the bridge to App.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "desktop/app.hpp"
#include "desktop/window_shell.hpp"

namespace glimsor {

// The open window, for code that drives it (the test executable).
struct WindowHandle {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void()> close;  // the same as the user closing the window
};

struct WindowHooks : ShellHooks {
    std::function<void(const WindowHandle&)> onCreated;
};

// Opens the window for `app` and runs until it is closed; then stops the running
// compressions, waits for them, and returns the exit status (1 when the window
// could not be shown, after "Error: ..." on standard error).
int runWindow(App& app, const WindowHooks& hooks = {});

}  // namespace glimsor
