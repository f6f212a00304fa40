#pragma once
// The page's origin in WebKitGTK: app://localhost/ serves the page's files,
// and the view never leaves that origin.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "desktop/page_assets.hpp"
#include "desktop/session_images.hpp"
#include "desktop/window_identity.hpp"

namespace glimsor {

inline const std::string kPageUri = std::string(kGtkPageScheme) + "://" + kGtkPageHost + "/";

// Whether `uri` belongs to the app's own origin.
bool isAppUri(const char* uri);

struct PageOrigin {
    AssetLookup page;
    // Besides the page's files, the comparison's pictures, sent straight from
    // their files: `isPicture` says which request paths they take, and
    // `openPicture` opens one (nullopt: not there). Asked only for requests
    // of a view that shows the app's own page.
    std::function<bool(std::string_view path)> isPicture;
    std::function<std::optional<SessionPicture>(std::string_view path)> openPicture;
    // Where the tool set is, whose resizer makes the pictures' previews.
    std::string toolFolder;
};

// Serves `origin` for app:// requests of `context`; it must outlive the context.
void registerPageScheme(WebKitWebContext* context, const PageOrigin* origin);

// Refuses navigation away from the app's origin and every new window.
void keepOnAppOrigin(WebKitWebView* view);

}  // namespace glimsor
