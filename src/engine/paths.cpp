#include "engine/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace glimsor {

std::string cleanPath(const std::string& path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string elem = path.substr(i, j - i);
        if (elem.empty() || elem == ".") {
            // skip
        } else if (elem == "..") {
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
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string dirName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return cleanPath(path.substr(0, slash + 1));
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return cleanPath(name);
    return cleanPath(dir + "/" + name);
}

std::string extensionOf(const std::string& path) {
    size_t sep = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

bool isImageExtension(const std::string& ext) {
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) != kImageExtensions.end();
}

bool sameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string toolPathArg(const std::string& path) {
    if (!path.empty() && path.front() == '-') return "./" + path;
    return path;
}

}  // namespace glimsor
