// Whether a folder looks names up regardless of case, asked of the folder
// (NTFS ignores case, but a folder may be made case-sensitive).
#include "platform/files.hpp"
#include "platform/name_case_probe.hpp"

// windows.h (through handles.hpp) before the headers that depend on it.
#include "platform/windows/handles.hpp"

#include <set>
#include <string>

namespace glimsor {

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
    return probeNamesIgnoreCase(names, [&](const std::string& other) {
        const std::wstring path = win::entryPath(folder, other);
        if (path.empty()) return NameLookup::CannotTell;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return NameLookup::Found;
        const DWORD err = GetLastError();
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? NameLookup::Missing
                                                                          : NameLookup::CannotTell;
    });
}

}  // namespace glimsor
