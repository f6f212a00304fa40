#pragma once
// The desktop window on Windows: a Win32 window holding the web view that
// shows the page from https://app.localhost/ and carries the bridge to App.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

#include "desktop/app.hpp"
#include "desktop/win32/web_view.hpp"
#include "desktop/window_shell.hpp"

namespace glimsor::win {

// Hooks for code that drives the window (the tests).
struct WindowHooks : ShellHooks {
    WebViewFactory webView;  // empty: WebView2, after checking it is installed
    std::function<void(HWND window, std::function<void()> close)> onCreated;
    // How long the page may take to load before the program gives up (with
    // a message, status 1) rather than stay an empty window.
    std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
    // At the end of the session (log-off, shut-down), after the work has
    // stopped and its work files are gone: the rest of the clean-up, for the
    // process may be ended as soon as it returns.
    std::function<void()> onSessionEnd;
};

// Opens the window for `app` and runs until it is closed; then stops the
// running compressions, waits for them, and returns the exit status. Without
// a WebView2 runtime it shows a message saying so and returns 1, as it does
// (after "Error: ..." on standard error) when the window cannot be shown or
// its page does not load in time.
int runWindow(App& app, const WindowHooks& hooks = {});

}  // namespace glimsor::win
