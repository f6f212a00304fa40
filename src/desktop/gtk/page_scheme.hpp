#pragma once
// The page's origin in WebKitGTK: app://localhost/ serves the page's files,
// and the view never leaves that origin.
#include <webkit2/webkit2.h>

#include "desktop/page_assets.hpp"

namespace glimsor {

inline constexpr const char* kPageUri = "app://localhost/";

// Whether `uri` belongs to the app's own origin.
bool isAppUri(const char* uri);

// Serves `page` for app:// requests of `context`; `page` must outlive it.
void registerPageScheme(WebKitWebContext* context, const AssetLookup* page);

// Refuses navigation away from the app's origin and every new window.
void keepOnAppOrigin(WebKitWebView* view);

}  // namespace glimsor
