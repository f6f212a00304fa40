/*
 * Wraps POSIX path and descriptor calls, turning most failures into errors that name the operation
 * and carry the system's text. Tree removal and tree walking are both recursive but work
 * differently: removal goes by name inside open folders, while the walk rebuilds full paths and
 * examines each one. Nothing is shared between calls except errno, so it must be read before
 * another call can overwrite it.
 */
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/strformat.hpp"

namespace glimsor {

Error osError(const char* op, const std::string& path, int err) {
    return Error::plain(strprintf("%s %s: %s", op, path.c_str(), std::strerror(err)));
}

Result<struct stat> statPath(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return fail(osError("stat", path, errno));
    return st;
}

Result<struct stat> lstatPath(const std::string& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return fail(osError("lstat", path, errno));
    return st;
}

// lstat makes a dangling link count as existing; dirExists uses stat, so a link to a folder counts
// as a folder.
bool pathExists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool dirExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t fileSizeOrZero(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

// O_CLOEXEC is added to whatever the caller passes, so programs started later do not inherit the
// descriptor. `mode` matters only when the flags create a file.
Result<UniqueFd> openFile(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(osError("open", path, errno));
    return UniqueFd(fd);
}

// write may take only part of the data: if 4 of 10 bytes go out, the pointer moves on 4 and 6
// remain. After a failure, the bytes already written stay in the file.
Status writeAll(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(strprintf("write: %s", std::strerror(errno)));
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

Status renamePath(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        int err = errno;
        return fail(strprintf("rename %s %s: %s", from.c_str(), to.c_str(), std::strerror(err)));
    }
    return {};
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return fail(osError("remove", path, errno));
    return {};
}

void removeQuietly(const std::string& path) { ::unlink(path.c_str()); }

Status makeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) return {};
    if (dirExists(path)) return {};
    size_t pos = 0;
    while (true) {
        // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then, with npos taking
        // the whole string, "/a/b".
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return fail(osError("mkdir", part, errno));
        if (pos == std::string::npos) break;
    }
    // EEXIST was accepted above, also for a plain file at the last name, so only this check proves
    // that a folder is there.
    if (!dirExists(path)) return fail(osError("mkdir", path, ENOTDIR));
    return {};
}

namespace {

// Plain unlink removes files and links themselves; what it refuses is tried as a folder. Errors
// are dropped, and a folder that still holds something stays, because the last step removes only
// empty ones.
void removeTreeAt(int parentFd, const char* name) {
    if (::unlinkat(parentFd, name, 0) == 0) return;
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are collected first, since deleting entries while readdir runs may disturb the
    // listing.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    for (const auto& n : names) removeTreeAt(::dirfd(dir), n.c_str());
    ::closedir(dir);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// A folder that cannot be opened gives an empty list, so the walk treats it like an empty one.
std::vector<std::string> sortedNames(const std::string& dirPath) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(dirPath.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // std::string compares as unsigned bytes: "B" < "a", and UTF-8 sorts by code point.
    std::sort(names.begin(), names.end());
    return names;
}

std::string joinChild(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Reports a folder before its contents. lstat keeps links from being entered, so a link cycle
// cannot trap the recursion.
void walkDir(const std::string& path, const WalkFn& fn) {
    for (const auto& name : sortedNames(path)) {
        std::string child = joinChild(path, name);
        struct stat st{};
        if (::lstat(child.c_str(), &st) != 0) {
            fn(child, std::nullopt);
            continue;
        }
        fn(child, st);
        if (S_ISDIR(st.st_mode)) walkDir(child, fn);
    }
}

}  // namespace

void removeTree(const std::string& path) { removeTreeAt(AT_FDCWD, path.c_str()); }

// Changing the owner is best effort and its failure is not reported; mode and sync failures are.
// The sync comes last so that it covers the changes before it.
Status adoptModeOwnerAndSync(int fd, const struct stat& like) {
    if (::fchmod(fd, like.st_mode & 07777) != 0) return fail(strprintf("chmod: %s", std::strerror(errno)));
    struct stat cur{};
    if (::fstat(fd, &cur) == 0 && (cur.st_uid != like.st_uid || cur.st_gid != like.st_gid)) {
        // Only a privileged process may give a file away; otherwise keep ours.
        if (::fchown(fd, like.st_uid, like.st_gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) == 0) {
            // chown clears set-id bits; put them back.
            ::fchmod(fd, like.st_mode & 07777);
        }
    }
    if (::fsync(fd) != 0) return fail(strprintf("fsync: %s", std::strerror(errno)));
    return {};
}

// Only the root is examined through links, so a root that links to a folder is walked.
void walkTree(const std::string& root, const WalkFn& fn) {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0) {
        fn(root, std::nullopt);
        return;
    }
    fn(root, st);
    if (S_ISDIR(st.st_mode)) walkDir(root, fn);
}

}  // namespace glimsor
