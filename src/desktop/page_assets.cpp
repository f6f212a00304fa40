/*
 * Answers a request path with a page file's bytes and content type, or with a 404. serveAsset
 * reduces the path to a plain relative name and asks an AssetLookup for it, so the embedded page
 * and a folder on disk share the same path rules. A lookup reports failure as nullopt, whatever
 * the cause.
 */
#include "desktop/page_assets.hpp"

#include <vector>

#include "engine/paths.hpp"
#include "platform/files.hpp"
#include "toolset/embedded_files.hpp"

namespace glimsor {

namespace {

constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".svg", "image/svg+xml; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
};

// Goes by the file name alone; the bytes are not looked at.
std::string contentTypeFor(const std::string& name) {
    const std::string ext = extensionOf(name);
    for (const auto& k : kContentTypes)
        if (ext == k.extension) return std::string(k.type);
    return "application/octet-stream";
}

// The page file a URL path names, "/"-separated whatever the system's own
// separator: "." and empty elements dropped, ".." never above the page's root;
// "" (nothing) for a name with a backslash, a separator on some systems.
std::string pageFileName(std::string_view path) {
    if (path.find('\\') != std::string_view::npos) return {};
    std::vector<std::string_view> parts;
    size_t i = 0;
    // Runs once more when i equals the size, so an empty path or a trailing slash gives a last,
    // empty element. "/a/./b/../c.js" becomes "a/c.js".
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        const std::string_view elem = path.substr(i, j - i);
        if (elem == "..") {
            // With nothing left to drop, ".." is ignored: "/../x.js" becomes "x.js".
            if (!parts.empty()) parts.pop_back();
        } else if (!elem.empty() && elem != ".") {
            parts.push_back(elem);
        }
        i = j + 1;
    }
    std::string name;
    for (const auto& part : parts) {
        if (!name.empty()) name += '/';
        name += part;
    }
    return name;
}

}  // namespace

std::span<const ContentType> contentTypes() { return kContentTypes; }

AssetLookup embeddedPage() {
    return [](const std::string& name) -> std::optional<std::string> {
        const EmbeddedFile* f = findEmbedded("page/" + name);
        if (!f) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(f->data.data()), f->data.size());
    };
}

AssetLookup folderPage(std::string dir) {
    // The function owns its copy of the folder name, so it may outlive the caller's string.
    return [dir = std::move(dir)](const std::string& name) -> std::optional<std::string> {
        auto f = openForReading(joinPath(dir, name));
        if (!f) return std::nullopt;
        auto st = statFile(*f);
        // A directory or other special file counts as not found.
        if (!st || !st->isRegular()) return std::nullopt;
        auto bytes = readUpTo(*f, st->size);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    };
}

AssetResponse serveAsset(const AssetLookup& lookup, std::string_view requestPath) {
    std::string path(requestPath);
    // Cut off before the test for a trailing slash, so that "/?v=1" still gives "index.html".
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.erase(q);
    if (path.empty() || path.back() == '/') path += "index.html";
    // Lexically inside the page folder; ".." can never climb out of it.
    const std::string name = pageFileName(path);

    std::optional<std::string> body;
    // A path such as "/.." leaves no name, and an empty lookup would throw if called; both end as
    // a 404.
    if (!name.empty() && lookup) body = lookup(name);
    if (!body) return AssetResponse{404, "text/plain; charset=utf-8", "404 Not Found"};
    return AssetResponse{200, contentTypeFor(name), std::move(*body)};
}

}  // namespace glimsor
