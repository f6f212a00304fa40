/*
 * Answers requests for a row's pictures in two steps: the path is taken apart and checked, then
 * App opens the file for that row id. The opened file is judged by its size, kind and first bytes
 * before anything is served. openSessionImage hands over the open file for streaming;
 * serveSessionImage builds on it and reads the whole picture into memory.
 */
#include "desktop/session_images.hpp"

#include <cstring>

#include "platform/files.hpp"

namespace glimsor {

namespace {

// Longer than any picture the engine takes in; a larger file is not shown.
constexpr int64_t kMaxPictureBytes = int64_t{1} << 30;

AssetResponse notFound() { return AssetResponse{404, "text/plain; charset=utf-8", "404 Not Found"}; }

// By the bytes, not by a name: a kept original has no extension.
const char* pictureType(const std::string& head) {
    // The length comes from strlen, so a signature given here must not contain a zero byte.
    auto starts = [&](const char* magic, size_t at = 0) {
        const size_t n = std::strlen(magic);
        return head.size() >= at + n && head.compare(at, n, magic) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // Bytes 4 to 7 of a RIFF file hold its length, so the two names are compared around them.
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    return nullptr;
}

// Exactly 32 lowercase hex digits; capitals are refused, as are slashes and dots.
bool isRowId(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

bool isSessionImagePath(std::string_view requestPath) {
    return requestPath.substr(0, requestPath.find_first_of("?#")).starts_with(kSessionImagePrefix);
}

std::optional<SessionPicture> openSessionImage(App& app, std::string_view requestPath) {
    std::string_view path = requestPath.substr(0, requestPath.find_first_of("?#"));
    if (!path.starts_with(kSessionImagePrefix)) return std::nullopt;
    path.remove_prefix(kSessionImagePrefix.size());
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view id = path.substr(0, slash);
    const std::string_view which = path.substr(slash + 1);
    // The rest must match as a whole, so "original/" and "result/x" are refused too.
    if (!isRowId(id) || (which != "original" && which != "result")) return std::nullopt;

    auto file = app.OpenRowPicture(std::string(id), which == "original");
    if (!file) return std::nullopt;
    // Asked of the open file, so the size and kind belong to the very file that is read
    // afterwards.
    auto st = statFile(*file);
    if (!st || !st->isRegular() || st->size > kMaxPictureBytes) return std::nullopt;
    // Sixteen bytes cover the longest check, WebP's, which needs twelve. A shorter file shrinks
    // `head` and simply fails the checks that do not fit.
    std::string head(16, '\0');
    auto n = readAt(*file, 0, head.data(), head.size());
    if (!n) return std::nullopt;
    head.resize(*n);
    const char* type = pictureType(head);
    if (!type) return std::nullopt;
    return SessionPicture{std::move(*file), st->size, type};
}

std::optional<AssetResponse> serveSessionImage(App& app, std::string_view requestPath) {
    // Two different refusals: nullopt leaves the path to the page assets, while a bad or missing
    // picture under the prefix is answered with a 404.
    if (!isSessionImagePath(requestPath)) return std::nullopt;
    auto picture = openSessionImage(app, requestPath);
    if (!picture) return notFound();
    auto bytes = readUpTo(picture->file, picture->size);
    if (!bytes) return notFound();
    return AssetResponse{200, picture->contentType, std::move(*bytes)};
}

}  // namespace glimsor
