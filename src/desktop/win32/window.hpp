#pragma once
// The desktop window on Windows: a Win32 window holding the web view that
// shows the page from https://app.localhost/ and carries the bridge to App.
#include <windows.h>

#include <functional>
#include <string>

#include "desktop/app.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/win32/web_view.hpp"

namespace glimsor::win {

// Hooks for code that drives the window (the tests).
struct WindowHooks {
    AssetLookup page;                                       // empty: the stored page
    WebViewFactory webView;                                 // empty: WebView2, after checking it is installed
    std::function<void(ShellContext&)> adjustShellContext;  // before App::Startup
    std::function<void(HWND window, std::function<void()> close)> onCreated;
    std::function<void()> onShown;  // once, when the page has first loaded
};

// Opens the window for `app` and runs until it is closed; then stops the
// running compressions, waits for them, and returns the exit status. Without
// a WebView2 runtime it shows a message saying so and returns 1, as it does
// (after "Error: ..." on standard error) when the window cannot be shown.
int runWindow(App& app, const WindowHooks& hooks = {});

}  // namespace glimsor::win
