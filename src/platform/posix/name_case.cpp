// Whether a folder looks names up regardless of case, asked of the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/files.hpp"
#include "platform/name_case_probe.hpp"
#include "platform/posix/descriptors.hpp"

namespace glimsor {

// Asked by looking names up, not by file numbers: fusefat answers a lookup of
// another spelling with a file number of its own.
std::optional<bool> namesIgnoreCase(const File& folder) {
    const int listFd = ::openat(posix::fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return std::nullopt;
    }
    std::set<std::string> names;
    while (dirent* e = ::readdir(dir)) names.insert(e->d_name);
    ::closedir(dir);
    return probeNamesIgnoreCase(names, [&](const std::string& other) {
        struct stat st {};
        if (::fstatat(posix::fd(folder), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return NameLookup::Found;
        return errno == ENOENT ? NameLookup::Missing : NameLookup::CannotTell;
    });
}

}  // namespace glimsor
