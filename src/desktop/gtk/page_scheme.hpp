#pragma once
// The page's origin in WebKitGTK: app://localhost/ serves the page's files,
// and the view never leaves that origin.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "desktop/page_assets.hpp"
#include "desktop/window_identity.hpp"

namespace glimsor {

inline const std::string kPageUri = std::string(kGtkPageScheme) + "://" + kGtkPageHost + "/";

// Whether `uri` belongs to the app's own origin.
bool isAppUri(const char* uri);

// What the app's origin serves besides the page's files: an answer for the
// request paths it takes, nullopt for the others.
using ExtraRequests = std::function<std::optional<AssetResponse>(std::string_view path)>;

struct PageOrigin {
    AssetLookup page;
    // Asked only for requests of a view that shows the app's own page.
    ExtraRequests extra;
};

// Serves `origin` for app:// requests of `context`; it must outlive the context.
void registerPageScheme(WebKitWebContext* context, const PageOrigin* origin);

// Refuses navigation away from the app's origin and every new window.
void keepOnAppOrigin(WebKitWebView* view);

}  // namespace glimsor
