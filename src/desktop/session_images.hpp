#pragma once
// The pictures of the comparison, served through the page's own origin at
// "/session-image/<row id>/original" and ".../result". A row id is an opaque
// random name that CompressFile gave the page; nothing here takes a path, so
// the page can fetch the two pictures of its own rows and no other file.
#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/app.hpp"
#include "platform/file.hpp"
#include "desktop/page_assets.hpp"

namespace glimsor {

inline constexpr std::string_view kSessionImagePrefix = "/session-image/";

// Whether a request path of the app's origin names a picture (then it is
// never a page asset, whether or not the picture is there).
bool isSessionImagePath(std::string_view requestPath);

// A picture, opened, to be read from its first byte as the web view takes it:
// a picture of 50 megapixels is never held in memory, let alone twice.
struct SessionPicture {
    File file;
    int64_t size = 0;
    const char* contentType = "";  // by the picture's own bytes
};
// The picture a session-image path names, or nullopt (then the answer is a
// 404). Only JPEG, PNG, GIF and WebP files are given. Opens the file and reads
// its first bytes: call it off the UI thread where the file may be slow.
std::optional<SessionPicture> openSessionImage(App& app, std::string_view requestPath);

// The same, read whole into an answer; nullopt when the path is not under
// kSessionImagePrefix (then it is a page asset).
std::optional<AssetResponse> serveSessionImage(App& app, std::string_view requestPath);

}  // namespace glimsor
