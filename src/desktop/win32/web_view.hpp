#pragma once
// The seam between the host window and the web view inside it. The shell
// talks only to these functions, so the tests can put a stand-in in place of
// WebView2 (which cannot run under Wine).
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "desktop/fit_picture.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/session_images.hpp"
#include "desktop/window_identity.hpp"

namespace glimsor::win {

// The page's origin; every request below it is served from the stored page.
inline constexpr const char* kAppOrigin = kWebView2PageOrigin;
inline const std::string kAppUrl = std::string(kAppOrigin) + "/";

// Whether `url` is on the app's own origin (scheme, host and port exactly).
bool isAppUrl(std::string_view url);
// The request path of an app URL, percent-decoded, without query or fragment
// ("https://app.localhost/a%20b.css?x" -> "/a b.css"); "" for other URLs.
std::string appUrlPath(std::string_view url);

// A message the page posted.
struct WebMessage {
    std::string text;                // as posted (a string)
    std::string source;              // URL of the document that posted it
    std::vector<std::string> files;  // absolute paths of File objects posted with it
};

// What the web view reports to the shell, always on the UI thread.
struct WebViewEvents {
    std::function<void(const WebMessage&)> message;
    std::function<void()> loaded;                    // a navigation ended (well or not)
    std::function<void(const std::string&)> failed;  // the web view cannot go on
    std::function<void()> rendererGone;              // the page's process ended; the view itself lives on
};

// What the shell may ask of the web view, on the UI thread only. Calls made
// before the web view is ready are no-ops, except `resize`, which is kept.
struct WebView {
    std::function<void(const RECT&)> resize;
    std::function<void(const std::string& json)> post;  // the page's "message" event gets it as data
    std::function<void(const std::string& script)> execute;
    std::function<std::string()> source;  // URL of the current top-level document
    std::function<void()> focus;          // gives the page the keyboard
    std::function<void()> parentMoved;    // the window moved (its pop-ups must follow)
    std::function<void()> reload;         // loads the page again
    std::function<void()> close;          // releases the view; nothing is reported after it
};

// What a picture request is answered with, found off the UI thread: the
// picture's file (none: not there, a 404) and, where the request asks for
// its preview (fit_picture.hpp), the preview (none: "204 No Content").
struct PictureAnswer {
    std::optional<SessionPicture> picture;
    std::optional<FitPicture> preview;
};
// Opens a picture of the comparison off the UI thread and hands it to `done`
// on the UI thread.
using PictureDone = std::function<void(PictureAnswer)>;
using OpenPicture = std::function<void(std::string path, PictureDone done)>;

struct WebViewSetup {
    HWND parent = nullptr;
    AssetLookup page;  // what https://app.localhost/ serves, from memory
    // The request paths that are the comparison's pictures, and how to open
    // one; it is then read from its file as the web view takes it.
    std::function<bool(std::string_view path)> isPicture;
    OpenPicture openPicture;
    std::string startScript;  // runs at the start of every document of the app's origin
    WebViewEvents events;
};

// Creates the view in the (visible) parent (asynchronously: `events.failed`
// reports a later failure) and starts loading the page once the start script
// is in place.
using WebViewFactory = std::function<Result<WebView>(WebViewSetup setup)>;

}  // namespace glimsor::win
