#pragma once
// The real web view: WebView2, through its loader DLL. The loader travels
// inside the executable and is written into a private folder
// (glimsor-webview-XXXXXX in the temporary folder, with its licence) that also
// holds the web view's user data for this run.
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "desktop/win32/web_view.hpp"

namespace glimsor::win {

class WebView2Runtime {
public:
    // Writes the stored loader into a new private folder and loads it.
    static Result<std::unique_ptr<WebView2Runtime>> open();
    WebView2Runtime(const WebView2Runtime&) = delete;
    WebView2Runtime& operator=(const WebView2Runtime&) = delete;
    // Waits for the browser processes to report that they have ended and let
    // go of the user data (at most a few seconds), then releases the
    // environment, unloads the loader and removes the private folder.
    ~WebView2Runtime();

    // The installed runtime's version, found the documented way (through the
    // loader); nullopt when no runtime is installed.
    std::optional<std::string> installedVersion();

    // Makes views of this runtime. They must be closed before it is destroyed.
    WebViewFactory factory();

    struct State;

private:
    WebView2Runtime() = default;
    std::shared_ptr<State> state_;
};

}  // namespace glimsor::win
