#pragma once
// Serving the page's files to the web view, free of any window: the window's
// request handler hands in the request path and sends back what comes out.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glimsor {

// The page's stored files: given "index.html", "main.js", ..., their bytes.
using AssetLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The page stored in the executable (the files under "page/").
AssetLookup embeddedPage();
// A folder on disk in place of the stored page (test runs only).
AssetLookup folderPage(std::string dir);

struct AssetResponse {
    int status = 200;
    std::string contentType;  // with "; charset=utf-8" for text
    std::string body;
};
// The answer for a request path of the app's origin ("/", "/style.css", ...).
AssetResponse serveAsset(const AssetLookup& lookup, std::string_view requestPath);

// The page's background colour, light and dark (--bg in page/style.css, the
// dark one under prefers-color-scheme: dark; a test checks that they agree).
// The window shows it from its first frame, before the page paints.
inline constexpr std::string_view kPageBackground = "#f7f7f8";
inline constexpr std::string_view kPageBackgroundDark = "#17171a";

// The content type of each file extension the page may use; anything else is
// served as application/octet-stream. The page tests serve with this table too.
struct ContentType {
    std::string_view extension;  // ".html"
    std::string_view type;
};
std::span<const ContentType> contentTypes();

}  // namespace glimsor
