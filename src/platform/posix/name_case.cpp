// Whether a folder looks names up regardless of case, asked of the folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/files.hpp"
#include "platform/posix/descriptors.hpp"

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

// A name of the folder spelt in the other case, and not itself in the listing,
// is looked up: found, the folder ignores case (fusefat answers such a lookup
// with a file number of its own, so numbers tell nothing); not there, it keeps
// case.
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
    int tries = 0;
    for (const std::string& name : names) {
        const std::string other = otherCase(name);
        if (other == name || names.count(other)) continue;
        struct stat st {};
        if (::fstatat(posix::fd(folder), other.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
        if (errno == ENOENT) return false;
        if (++tries == kTries) break;
    }
    return std::nullopt;
}

}  // namespace glimsor
