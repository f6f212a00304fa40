/*
 * Takes paths apart and builds them as text, treating each as a root, measured by pathRootLength,
 * followed by elements. cleanPath is the one normaliser: dirName and joinPath pass what they build
 * through it, while baseName returns a piece of its input as written. Folding is lexical, so
 * "a/link/.." becomes "a" wherever the link points.
 */
#include "engine/paths.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/files.hpp"
#include "platform/path_rules.hpp"

namespace glimsor {

namespace {

size_t lastSeparator(const std::string& path, size_t from = std::string::npos) {
    for (size_t i = std::min(from, path.size()); i-- > 0;)
        if (isPathSeparator(path[i])) return i;
    return std::string::npos;
}

}  // namespace

std::string cleanPath(const std::string& path) {
    if (path.empty()) return ".";
    // The root as the system writes it ("/", "C:\", "\\server\share\").
    const size_t rootLen = pathRootLength(path);
    std::string root = path.substr(0, rootLen);
    for (char& c : root)
        if (isPathSeparator(c)) c = preferredSeparator();
    // Above an absolute root there is nothing: "/.." is "/".
    const bool rooted = !root.empty() && isPathSeparator(root.back());
    std::vector<std::string> parts;
    size_t i = rootLen;
    while (i <= path.size()) {
        size_t j = i;
        while (j < path.size() && !isPathSeparator(path[j])) ++j;
        std::string elem = path.substr(i, j - i);
        if (elem.empty() || elem == ".") {
            // skip
        } else if (elem == "..") {
            // Only a real name is taken back: "a/../../b" drops "a", keeps the second ".." and
            // ends as "../b". Popping a kept ".." would turn "../.." into ".".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back("..");
            }
        } else {
            parts.push_back(std::move(elem));
        }
        i = j + 1;
    }
    std::string out = root;
    for (size_t k = 0; k < parts.size(); ++k) {
        // No separator goes between the root and the first part: a root of "C:" must give "C:a",
        // since "C:\a" is another place.
        if (k > 0) out += preferredSeparator();
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

// Trailing separators go first, so "a/b/" gives "b"; a bare root comes back whole, and "" stays
// "".
std::string baseName(const std::string& path) {
    std::string p = path;
    const size_t rootLen = pathRootLength(p);
    while (p.size() > std::max<size_t>(rootLen, 1) && isPathSeparator(p.back())) p.pop_back();
    if (p.size() <= rootLen) return p;
    size_t sep = lastSeparator(p);
    if (sep == std::string::npos || sep < rootLen) sep = rootLen > 0 ? rootLen - 1 : std::string::npos;
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

// Unlike baseName, this does not drop a trailing separator first: "a/b/" gives "a/b", not "a".
// Clean the path beforehand if the two results must fit together.
std::string dirName(const std::string& path) {
    const size_t rootLen = pathRootLength(path);
    size_t sep = lastSeparator(path);
    if (sep == std::string::npos || sep + 1 < rootLen) return rootLen > 0 ? cleanPath(path.substr(0, rootLen)) : ".";
    return cleanPath(path.substr(0, std::max(sep + 1, rootLen)));
}

std::string joinPath(const std::string& dir, const std::string& name) {
    // With an empty folder the added separator would turn the relative "a" into the absolute "/a".
    if (dir.empty()) return cleanPath(name);
    return cleanPath(dir + preferredSeparator() + name);
}

bool isAbsolutePath(const std::string& path) {
    const size_t root = pathRootLength(path);
    if (root == 0) return false;
    if (root >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) return true;
    return isPathSeparator(path[root - 1]) && (root > 1 || preferredSeparator() == '/');
}

std::string extensionOf(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    // A dot in a folder name does not count: "a.b/c" has no extension. A leading dot does, so
    // ".jpg" is all extension.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string toolPathArg(const std::string& path) {
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

}  // namespace glimsor
