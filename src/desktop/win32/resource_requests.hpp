#pragma once
// The answer to a WebResourceRequested event of the app's origin. The page's
// files come from memory at once. A picture of the comparison is answered
// later, so that the UI thread (which WebView2 waits on in this handler) is
// never held by a slow disk: the request's deferral is taken, the picture is
// opened off the UI thread, and back on the UI thread (the only thread
// WebView2 may be called on) the response is set, with an agile stream over
// the file that WebView2 reads on its own threads, and the deferral completed.
#include <functional>

#include "WebView2.h"
#include "desktop/win32/web_view.hpp"

namespace glimsor::win {

// `setup` and `env` outlive the answer; `live` says on the UI thread, when
// the picture has been opened, whether the view still takes answers.
void answerResourceRequest(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2Environment* env,
                           const WebViewSetup& setup, std::function<bool()> live);

}  // namespace glimsor::win
