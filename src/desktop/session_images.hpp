#pragma once
// The pictures of the comparison, served through the page's own origin at
// "/session-image/<row id>/original" and ".../result". A row id is an opaque
// random name that CompressFile gave the page; nothing here takes a path, so
// the page can fetch the two pictures of its own rows and no other file.
#include <optional>
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/page_assets.hpp"

namespace glimsor {

inline constexpr std::string_view kSessionImagePrefix = "/session-image/";

// The answer for a request path of the app's origin, or nullopt when the path
// is not under kSessionImagePrefix (then it is a page asset). Only JPEG, PNG,
// GIF and WebP bytes are served, with their own content type.
std::optional<AssetResponse> serveSessionImage(App& app, std::string_view requestPath);

}  // namespace glimsor
