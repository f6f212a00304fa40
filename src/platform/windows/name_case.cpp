// Whether a folder looks names up regardless of case, asked of the folder
// (NTFS ignores case, but a folder may be made case-sensitive).
#include "platform/files.hpp"

// windows.h (through handles.hpp) before the headers that depend on it.
#include "platform/windows/handles.hpp"

#include <set>
#include <string>

namespace glimsor {

namespace {

// How many names are tried before the folder is taken as one that cannot tell.
constexpr int kTries = 8;

std::string otherCase(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

// A name of the folder spelt in the other case, and not itself in the
// listing, is looked up: found, the folder ignores case; not there, it keeps it.
std::optional<bool> namesIgnoreCase(const File& folder) {
    const std::wstring pattern = win::entryPath(folder, "*");
    if (pattern.empty()) return std::nullopt;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    std::set<std::string> names;
    do {
        names.insert(win::toUtf8(fd.cFileName));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    int tries = 0;
    for (const std::string& name : names) {
        const std::string other = otherCase(name);
        if (other == name || names.count(other)) continue;
        const std::wstring path = win::entryPath(folder, other);
        if (path.empty()) continue;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
        if (++tries == kTries) break;
    }
    return std::nullopt;
}

}  // namespace glimsor
