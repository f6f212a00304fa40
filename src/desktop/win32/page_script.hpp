#pragma once
// The script WebView2 runs at the start of every document. Free of Windows
// headers: the Linux build prints it for the test that runs it in Chromium.
#include <string>

#include "common/error.hpp"

namespace glimsor::win {

// The web view's message channel under the shared bridge script (window.App,
// window.AppEvents), and the forwarding of dropped files to the window; it
// does nothing outside the app's own top-level document.
Result<std::string> pageStartScript();

}  // namespace glimsor::win
