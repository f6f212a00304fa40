#include "platform/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/descriptors.hpp"

namespace glimsor {

using posix::fd;
using posix::osError;

namespace {

constexpr size_t kRandomChars = 6;

std::string randomSuffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomChars] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Practically never; the name only has to be new, and mkdir checks that.
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
    }
    std::string s;
    for (unsigned char b : bytes) s += kAlphabet[b % (sizeof kAlphabet - 1)];
    return s;
}

bool sameEntry(int parentFd, const std::string& name, int selfFd) {
    struct stat there {
    }, held{};
    return ::fstatat(parentFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(selfFd, &held) == 0 &&
           there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

// Opens `name` inside `parentFd` if it is a folder of this user that no one holds,
// and takes its lock. -1 otherwise.
int lockOwnFolder(int parentFd, const std::string& name) {
    int dirFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return -1;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(dirFd);
        return -1;
    }
    return dirFd;
}

// File systems without permission bits (FAT, exFAT, some shares) refuse to
// change them and take the mount's instead; such a folder still counts when
// no one else may write it.
bool makeOwnerOnly(int dirFd) {
    if (::fchmod(dirFd, 0700) == 0) return true;
    if (errno != ENOSYS && errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    struct stat st {};
    return ::fstat(dirFd, &st) == 0 && (st.st_mode & 022) == 0;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create(const File& parent, const std::string& parentPath,
                                            const std::string& prefix) {
    const std::string shownParent = parentPath.empty() || parentPath.back() == '/' ? parentPath : parentPath + "/";
    auto parentCopy = posix::adopt(::fcntl(fd(parent), F_DUPFD_CLOEXEC, 3), "open", parentPath);
    if (!parentCopy) return fail(parentCopy.error());
    int races = 0;
    for (int taken = 0; taken < 100;) {
        const std::string name = prefix + randomSuffix();
        const std::string path = shownParent + name;
        if (::mkdirat(fd(*parentCopy), name.c_str(), 0700) != 0) {
            if (errno != EEXIST) return fail(osError("mkdir", path, errno));
            ++taken;
            continue;
        }
        // Between mkdir and open, whoever may write the parent can put something
        // else at the name; only a folder of this user that is still the one at
        // the name after locking it counts. A sweeping instance may also remove
        // it meanwhile: then a new name is drawn.
        int selfFd = lockOwnFolder(fd(*parentCopy), name);
        if (selfFd >= 0 && makeOwnerOnly(selfFd) && sameEntry(fd(*parentCopy), name, selfFd)) {
            PrivateFolder f;
            f.parent_ = std::move(*parentCopy);
            f.self_ = File(selfFd);
            f.name_ = name;
            f.path_ = path;
            return f;
        }
        if (selfFd >= 0) ::close(selfFd);
        if (++races == 5) return fail(osError("lock", path, EWOULDBLOCK));
    }
    return fail(osError("mkdir", shownParent + prefix + "XXXXXX", EEXIST));
}

void PrivateFolder::remove() {
    if (!self_) return;
    posix::removeContents(fd(self_));
    if (sameEntry(fd(parent_), name_, fd(self_))) ::unlinkat(fd(parent_), name_.c_str(), AT_REMOVEDIR);
    // The lock goes only after the removal, so no sweeping instance races it.
    self_.reset();
    parent_.reset();
    name_.clear();
    path_.clear();
}

void removeAbandonedFolders(const File& parent, const std::string& prefix) {
    // A listing of its own: a duplicate of `parent` would share its position,
    // and a second sweep of the same folder would start at the end.
    int listFd = ::openat(fd(parent), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix)) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        int dirFd = lockOwnFolder(fd(parent), name);
        if (dirFd < 0) continue;  // not ours, or a live instance holds it
        // Removed while locked, so an instance that has just made this folder and
        // is about to lock it notices it lost the race (see create).
        posix::removeContents(dirFd);
        if (sameEntry(fd(parent), name, dirFd)) ::unlinkat(fd(parent), name.c_str(), AT_REMOVEDIR);
        ::close(dirFd);
    }
    ::closedir(dir);
}

}  // namespace glimsor
