#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/strformat.hpp"
#include "platform/posix/descriptors.hpp"

namespace glimsor {

void File::reset(NativeHandle h) {
    if (h_ != kNoHandle) ::close(static_cast<int>(h_));
    h_ = h;
}

namespace posix {

Error osError(const char* op, const std::string& path, int err) {
    return Error::plain(strprintf("%s %s: %s", op, path.c_str(), std::strerror(err)));
}

FileStat toFileStat(const struct stat& st) {
    FileStat s;
    if (S_ISREG(st.st_mode))
        s.kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode))
        s.kind = FileKind::Directory;
    else if (S_ISLNK(st.st_mode))
        s.kind = FileKind::Link;
    s.size = static_cast<int64_t>(st.st_size);
    s.mode = st.st_mode & 07777;
    s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    s.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    s.owner = FileOwner{st.st_uid, st.st_gid};
    return s;
}

Result<File> adopt(int fd, const char* op, const std::string& path) {
    if (fd < 0) return fail(osError(op, path, errno));
    // Never 0, 1 or 2: a child gets its standard streams there, and a file
    // shared with it must keep its number.
    if (fd <= 2) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int err = errno;
        ::close(fd);
        if (moved < 0) return fail(osError(op, path, err));
        fd = moved;
    }
    return File(fd);
}

int fd(const File& f) { return static_cast<int>(f.native()); }

Status writeAllFd(int fd, const void* data, size_t size) {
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

void removeContents(int dirFd) {
    int own = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const auto& n : names) removeTreeAt(dirFd, n.c_str());
}

void removeTreeAt(int parentFd, const char* name) {
    if (::unlinkat(parentFd, name, 0) == 0) return;
    int dirFd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    removeContents(dirFd);
    ::close(dirFd);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

}  // namespace posix

using posix::adopt;
using posix::fd;
using posix::osError;
using posix::toFileStat;

namespace {

int openRetrying(int dirFd, const std::string& path, int flags, mode_t mode = 0) {
    int r;
    do {
        r = ::openat(dirFd, path.c_str(), flags | O_CLOEXEC, mode);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Open by name inside a folder, never following a link there, and only a regular file.
Result<File> openRegularEntry(const File& folder, const std::string& name, int flags) {
    auto f = adopt(openRetrying(fd(folder), name, flags | O_NOFOLLOW | O_NONBLOCK), "open", name);
    if (!f) return f;
    auto st = statFile(*f);
    if (!st) return fail(st.error());
    if (!st->isRegular()) return fail(osError("open", name, EINVAL));
    // The non-blocking flag was only for the open.
    ::fcntl(fd(*f), F_SETFL, ::fcntl(fd(*f), F_GETFL) & ~O_NONBLOCK);
    return f;
}

}  // namespace

Result<FileStat> statPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(osError("stat", path, errno));
    return toFileStat(st);
}

Result<FileStat> lstatPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(osError("lstat", path, errno));
    return toFileStat(st);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool dirExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathMissing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

int64_t fileSizeOrZero(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

Status makeDirs(const std::string& path, uint32_t mode) {
    if (path.empty()) return {};
    if (dirExists(path)) return {};
    size_t pos = 0;
    while (true) {
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return fail(osError("mkdir", part, errno));
        if (pos == std::string::npos) break;
    }
    if (!dirExists(path)) return fail(osError("mkdir", path, ENOTDIR));
    return {};
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return fail(osError("remove", path, errno));
    return {};
}

void removeTree(const std::string& path) { posix::removeTreeAt(AT_FDCWD, path.c_str()); }

Result<File> openForReading(const std::string& path) {
    return adopt(openRetrying(AT_FDCWD, path, O_RDONLY | O_NONBLOCK), "open", path);
}

Result<File> openForAppending(const std::string& path) {
    return adopt(openRetrying(AT_FDCWD, path, O_WRONLY | O_APPEND), "open", path);
}

Result<File> openFolder(const std::string& path) {
    return adopt(openRetrying(AT_FDCWD, path, O_RDONLY | O_DIRECTORY), "open", path);
}

// ---- walk -------------------------------------------------------------------

namespace {

std::string joinChild(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

void walkDir(const std::string& path, const WalkFn& fn, const WalkErrorFn& unreadable) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        if (unreadable) unreadable(path, osError("open", path, errno));
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // std::string compares as unsigned bytes: "B" < "a", and UTF-8 sorts by code point.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::string child = joinChild(path, name);
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) {
            fn(child, std::nullopt);
            continue;
        }
        fn(child, toFileStat(st));
        if (S_ISDIR(st.st_mode)) walkDir(child, fn, unreadable);
    }
}

}  // namespace

void walkTree(const std::string& root, const WalkFn& fn, const WalkErrorFn& unreadable) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        fn(root, std::nullopt);
        return;
    }
    fn(root, toFileStat(st));
    if (S_ISDIR(st.st_mode)) walkDir(root, fn, unreadable);
}

// ---- inside an open folder -------------------------------------------------

Result<std::optional<FileStat>> statEntry(const File& folder, const std::string& name) {
    struct stat st {};
    if (::fstatat(fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<FileStat>{};
        return fail(osError("lstat", name, errno));
    }
    return std::optional<FileStat>{toFileStat(st)};
}

Result<File> openEntryForReading(const File& folder, const std::string& name) {
    return openRegularEntry(folder, name, O_RDONLY);
}

Result<File> openEntryForAppending(const File& folder, const std::string& name) {
    return openRegularEntry(folder, name, O_WRONLY | O_APPEND);
}

Result<File> createEntry(const File& folder, const std::string& name, uint32_t mode) {
    return adopt(openRetrying(fd(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode), "create", name);
}

Status renameEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                   const std::string& toName) {
    if (::renameat(fd(fromFolder), fromName.c_str(), fd(toFolder), toName.c_str()) != 0) {
        int err = errno;
        return fail(strprintf("rename %s %s: %s", fromName.c_str(), toName.c_str(), std::strerror(err)));
    }
    return {};
}

Status removeEntry(const File& folder, const std::string& name) {
    if (::unlinkat(fd(folder), name.c_str(), 0) != 0) return fail(osError("remove", name, errno));
    return {};
}

Result<bool> linkEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                       const std::string& toName) {
    if (::linkat(fd(fromFolder), fromName.c_str(), fd(toFolder), toName.c_str(), 0) == 0) return true;
    const int err = errno;
    // FAT and exFAT answer EPERM, some network shares ENOTSUP; EMLINK: the
    // file has all the names it may have.
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == EMLINK || err == ENOSYS)
        return false;
    return fail(strprintf("link %s %s: %s", fromName.c_str(), toName.c_str(), std::strerror(err)));
}

// ---- open files -------------------------------------------------------------

Result<FileStat> statFile(const File& f) {
    struct stat st {};
    if (::fstat(fd(f), &st) != 0) return fail(strprintf("fstat: %s", std::strerror(errno)));
    return toFileStat(st);
}

Result<size_t> readAt(const File& f, int64_t offset, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd(f), p + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(strprintf("read: %s", std::strerror(errno)));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

Status writeAll(const File& f, const void* data, size_t size) { return posix::writeAllFd(fd(f), data, size); }

Status setMode(const File& f, uint32_t mode) {
    if (::fchmod(fd(f), mode) != 0) return fail(strprintf("chmod: %s", std::strerror(errno)));
    return {};
}

Status syncFile(const File& f) {
    if (::fsync(fd(f)) != 0) return fail(strprintf("fsync: %s", std::strerror(errno)));
    return {};
}

Status closeFile(File& f) {
    if (::close(static_cast<int>(f.release())) != 0) return fail(strprintf("close: %s", std::strerror(errno)));
    return {};
}

Status adoptModeOwnerAndSync(const File& f, const FileStat& like) {
    struct stat cur {};
    if (auto r = setMode(f, like.mode); !r) {
        // File systems without permission bits (FAT through FUSE) refuse any
        // change; a file that already has the wanted bits needs none.
        if (::fstat(fd(f), &cur) != 0 || (cur.st_mode & 07777) != like.mode) return r;
    }
    if (like.owner && ::fstat(fd(f), &cur) == 0 &&
        (cur.st_uid != like.owner->user || cur.st_gid != like.owner->group)) {
        // Only a privileged process may give a file away; otherwise keep ours.
        if (::fchown(fd(f), like.owner->user, like.owner->group) == 0 ||
            ::fchown(fd(f), static_cast<uid_t>(-1), like.owner->group) == 0) {
            // chown clears set-id bits; put them back.
            (void)setMode(f, like.mode);
        }
    }
    return syncFile(f);
}

Status copyTimes(const File& from, const File& to) {
    struct stat st {};
    if (::fstat(fd(from), &st) != 0) return fail(strprintf("fstat: %s", std::strerror(errno)));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd(to), times) != 0) return fail(strprintf("utimens: %s", std::strerror(errno)));
    return {};
}

Status setModifiedTime(const File& f, int64_t modifiedNs) {
    // The access time is given as it is rather than left out: FUSE file
    // systems do not all understand UTIME_OMIT.
    struct stat st {};
    if (::fstat(fd(f), &st) != 0) return fail(strprintf("fstat: %s", std::strerror(errno)));
    const struct timespec times[2] = {
        st.st_atim, {static_cast<time_t>(modifiedNs / 1'000'000'000), static_cast<long>(modifiedNs % 1'000'000'000)}};
    if (::futimens(fd(f), times) != 0) return fail(strprintf("utimens: %s", std::strerror(errno)));
    return {};
}

Result<bool> tryLockExclusive(const File& f) {
    while (::flock(fd(f), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return fail(strprintf("flock: %s", std::strerror(errno)));
    }
    return true;
}

Status writeStandardOutput(std::string_view text) { return posix::writeAllFd(1, text.data(), text.size()); }
Status writeStandardError(std::string_view text) { return posix::writeAllFd(2, text.data(), text.size()); }

}  // namespace glimsor
