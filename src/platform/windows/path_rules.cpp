/*
 * Splits Windows path text by its characters alone, without asking the file system; both slashes
 * count as separators.
 */
#include "platform/path_rules.hpp"

namespace glimsor {

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }
char preferredSeparator() { return '\\'; }

size_t pathRootLength(std::string_view path) {
    // "\\server\share\" (and "\\?\C:\", whose "share" is the drive)
    if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        size_t server = path.find_first_of("/\\", 2);
        if (server == std::string_view::npos) return path.size();
        size_t share = path.find_first_of("/\\", server + 1);
        // "\\server\share\x" gives 15, the closing separator included; unclosed, the whole path is
        // root.
        return share == std::string_view::npos ? path.size() : share + 1;
    }
    // "C:\x" gives 3; "C:x", relative to that drive's current folder, gives 2.
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && isPathSeparator(path[2]) ? 3 : 2;
    return !path.empty() && isPathSeparator(path[0]) ? 1 : 0;
}

}  // namespace glimsor
