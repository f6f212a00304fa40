/*
 * Builds the output subfolder for a file by comparing its cleaned path with the cleaned root, then
 * puts what it built through the element check. A file that is not below the root, or a subfolder
 * that fails the check, is an error.
 */
#include "engine/folder_structure.hpp"

#include <vector>

#include "common/strformat.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "platform/path_rules.hpp"

namespace glimsor {

namespace {

// Empty pieces are kept, so "a//b" gives "a", "", "b" and staysInside can refuse it.
std::vector<std::string> elements(const std::string& path, size_t from) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = from; i < path.size(); ++i) {
        if (isPathSeparator(path[i])) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += path[i];
        }
    }
    out.push_back(cur);
    return out;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool staysInside(const std::string& relative) {
    if (relative.empty() || pathRootLength(relative) > 0) return false;
    // "C:" means a drive on Windows; refused everywhere, so that the rule
    // does not hang on the system the folder was chosen on.
    if (relative.size() >= 2 && isLetter(relative[0]) && relative[1] == ':') return false;
    for (const std::string& e : elements(relative, 0))
        if (e.empty() || e == "." || e == ".." || pathRootLength(e) > 0) return false;
    return true;
}

Result<std::string> subfolderFor(const std::string& root, const std::string& path) {
    const std::string cleanRoot = cleanPath(root);
    const std::string cleanFile = cleanPath(path);
    const size_t rootLen = cleanRoot.size();
    // A matching prefix is not enough: "/pics2/a.jpg" starts with "/pics", but the character after
    // it is "2", not a separator.
    const bool below = cleanFile.size() > rootLen + 1 && cleanFile.compare(0, rootLen, cleanRoot) == 0 &&
                       (isPathSeparator(cleanFile[rootLen]) || isPathSeparator(cleanRoot.back()));
    if (!below) return fail(strprintf(kNotBelowFolder, path.c_str(), root.c_str()));
    // The folder's own name leads; a root folder ("/", "C:\") has none.
    std::string sub = pathRootLength(cleanRoot) == rootLen ? std::string() : baseName(cleanRoot);
    // Root "/pics" and file "/pics/2023/1.jpg" leave "2023/1.jpg", so "2023"; a root that ends in
    // its separator has no further one to skip.
    const std::string between = dirName(cleanFile.substr(rootLen + (isPathSeparator(cleanRoot.back()) ? 0 : 1)));
    if (between != ".") sub = sub.empty() ? between : joinPath(sub, between);
    // A file directly in a root folder succeeds with an empty subfolder, which staysInside would
    // refuse.
    if (sub.empty()) return sub;
    if (!staysInside(sub)) return fail(strprintf(kNotBelowFolder, path.c_str(), root.c_str()));
    return sub;
}

}  // namespace glimsor
