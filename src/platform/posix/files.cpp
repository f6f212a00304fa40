#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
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

Error errnoError(std::string text, int err) { return Error::system(std::move(text) + ": " + std::strerror(err), err); }

Error osError(const char* op, const std::string& path, int err) {
    return Error::system(strprintf("%s %s: %s", op, path.c_str(), std::strerror(err)), err);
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
    s.links = static_cast<uint64_t>(st.st_nlink);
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
            return fail(errnoError("write", errno));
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
using posix::errnoError;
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

// The walk keeps this many folders of the current branch open; deeper down a
// folder is let go while its subfolder is walked, and reopened through that
// subfolder's "..". A branch of any depth then needs a fixed number of descriptors.
constexpr size_t kHeldBranchFolders = 64;

std::string joinChild(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Opens `name` inside `dirFd` as a folder, never through a link (save the
// root's own, `followLink`), and only when it is still the folder `expected`
// (what the walk examined). A single name with O_NOFOLLOW resolves no link at all.
Result<OpenFolderPtr> openFolderAt(int dirFd, const std::string& name, const FileIdentity& expected,
                                   const std::string& shown, bool followLink = false) {
    const int flags = O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW);
    auto f = adopt(openRetrying(dirFd, name, flags), "open", shown);
    if (!f) return fail(f.error());
    auto st = statFile(*f);
    if (!st) return fail(st.error());
    if (!st->isDirectory() || st->identity != expected) return fail(osError("open", shown, ESTALE));
    return std::make_shared<const OpenFolder>(OpenFolder{std::move(*f), st->identity});
}

Result<std::vector<std::string>> listNames(const OpenFolder& folder, const std::string& shown) {
    // fdopendir takes the descriptor it is given; the folder keeps its own.
    int own = ::fcntl(fd(folder.handle), F_DUPFD_CLOEXEC, 3);
    if (own < 0) return fail(osError("open", shown, errno));
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        int err = errno;
        ::close(own);
        return fail(osError("open", shown, err));
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) return fail(osError("read", shown, err));
    // std::string compares as unsigned bytes: "B" < "a", and UTF-8 sorts by code point.
    std::sort(names.begin(), names.end());
    return names;
}

// One folder of the current branch: its entries and how far the walk is through them.
struct BranchFolder {
    OpenFolderPtr open;  // none while let go (see kHeldBranchFolders)
    FileIdentity identity;
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
};

}  // namespace

void walkTree(const std::string& root, const WalkFn& fn, const WalkErrorFn& unreadable) {
    auto cannotList = [&](const std::string& folder, const Error& why) {
        if (unreadable) unreadable(folder, why);
    };
    struct stat rootSt {};
    if (::stat(root.c_str(), &rootSt) != 0) {
        fn(WalkEntry{root, nullptr, root, std::nullopt});
        return;
    }
    const FileStat rootStat = toFileStat(rootSt);
    if (fn(WalkEntry{root, nullptr, root, rootStat}) != WalkNext::Go || !rootStat.isDirectory()) return;
    auto rootFolder = openFolderAt(AT_FDCWD, root, rootStat.identity, root, true);
    if (!rootFolder) return cannotList(root, rootFolder.error());
    auto rootNames = listNames(**rootFolder, root);
    if (!rootNames) return cannotList(root, rootNames.error());

    // An explicit stack: a deep tree needs no deep recursion.
    std::vector<BranchFolder> branch;
    branch.push_back(BranchFolder{std::move(*rootFolder), rootStat.identity, root, std::move(*rootNames)});
    while (!branch.empty()) {
        if (branch.back().next == branch.back().names.size()) {
            BranchFolder done = std::move(branch.back());
            branch.pop_back();
            if (branch.empty() || branch.back().open) continue;
            BranchFolder& parent = branch.back();
            // Reopened through "..": only the very folder it was counts.
            Result<OpenFolderPtr> again = fail(osError("open", parent.path, ESTALE));
            if (done.open) again = openFolderAt(fd(done.open->handle), "..", parent.identity, parent.path);
            if (again) {
                parent.open = std::move(*again);
            } else {
                cannotList(parent.path, again.error());
                parent.next = parent.names.size();
            }
            continue;
        }
        BranchFolder& here = branch.back();
        const std::string& name = here.names[here.next++];
        std::string child = joinChild(here.path, name);
        struct stat st {};
        std::optional<FileStat> stat;
        if (::fstatat(fd(here.open->handle), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) stat = toFileStat(st);
        const WalkNext next = fn(WalkEntry{child, here.open, name, stat});
        if (next == WalkNext::Stop) return;
        if (next != WalkNext::Go || !stat || !stat->isDirectory()) continue;

        auto sub = openFolderAt(fd(here.open->handle), name, stat->identity, child);
        if (!sub) {
            cannotList(child, sub.error());
            continue;
        }
        auto names = listNames(**sub, child);
        if (!names) {
            cannotList(child, names.error());
            continue;
        }
        if (branch.size() >= kHeldBranchFolders) here.open.reset();
        branch.push_back(BranchFolder{std::move(*sub), stat->identity, std::move(child), std::move(*names)});
    }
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

// The owner may set a file's times through any descriptor of it.
Result<File> openEntryForTimes(const File& folder, const std::string& name) {
    return openRegularEntry(folder, name, O_RDONLY);
}

Result<File> createEntry(const File& folder, const std::string& name, uint32_t mode) {
    return adopt(openRetrying(fd(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode), "create", name);
}

Status renameEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                   const std::string& toName) {
    if (::renameat(fd(fromFolder), fromName.c_str(), fd(toFolder), toName.c_str()) != 0) {
        int err = errno;
        return fail(
            Error::system(strprintf("rename %s %s: %s", fromName.c_str(), toName.c_str(), std::strerror(err)), err));
    }
    return {};
}

Status removeEntry(const File& folder, const std::string& name) {
    if (::unlinkat(fd(folder), name.c_str(), 0) != 0) return fail(osError("remove", name, errno));
    return {};
}

Status replaceEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                    const std::string& toName, const std::string&) {
    return renameEntry(fromFolder, fromName, toFolder, toName);
}

Status renameAsNewEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                        const std::string& toName) {
    return renameEntry(fromFolder, fromName, toFolder, toName);
}

Result<bool> linkEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                       const std::string& toName) {
    if (::linkat(fd(fromFolder), fromName.c_str(), fd(toFolder), toName.c_str(), 0) == 0) return true;
    const int err = errno;
    // FAT and exFAT answer EPERM, some network shares ENOTSUP; EMLINK: the
    // file has all the names it may have.
    if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == EMLINK || err == ENOSYS)
        return false;
    return fail(errnoError(strprintf("link %s %s", fromName.c_str(), toName.c_str()), err));
}

// ---- open files -------------------------------------------------------------

Result<FileStat> statFile(const File& f) {
    struct stat st {};
    if (::fstat(fd(f), &st) != 0) return fail(errnoError("fstat", errno));
    return toFileStat(st);
}

std::optional<int64_t> birthTimeNs(const File& f) {
    struct statx st {};
    if (::statx(fd(f), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &st) != 0) return std::nullopt;
    if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
    return static_cast<int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
}

Result<File> duplicateHandle(const File& f) { return adopt(::fcntl(fd(f), F_DUPFD_CLOEXEC, 3), "dup", ""); }

Result<size_t> readAt(const File& f, int64_t offset, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd(f), p + got, size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoError("read", errno));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

Status writeAll(const File& f, const void* data, size_t size) { return posix::writeAllFd(fd(f), data, size); }

Status setMode(const File& f, uint32_t mode) {
    // A file system without permission bits refuses a chmod even of a file this
    // process has just made (FAT: through FUSE ENOSYS, the kernel's EPERM); the
    // file then has what that file system gives every file, as the photo has.
    if (::fchmod(fd(f), mode) != 0 && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
        return fail(errnoError("chmod", errno));
    return {};
}

Status syncFile(const File& f) {
    if (::fsync(fd(f)) != 0) return fail(errnoError("fsync", errno));
    return {};
}

Status closeFile(File& f) {
    if (::close(static_cast<int>(f.release())) != 0) return fail(errnoError("close", errno));
    return {};
}

// ---- what a file has besides its bytes ------------------------------------

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The attributes a result takes from the photo it replaces. Not security.*
// (an SELinux label comes from the folder, as for any file saved there; an IMA
// hash or file capabilities would be wrong for new bytes), not trusted.* (file
// system internals, overlayfs' among them), not other system.* names (NFSv4,
// CIFS and ntfs-3g views of their own metadata, some of which must never be
// copied, such as a short DOS name).
bool carried(const std::string& name) { return name.starts_with("user.") || name == kAccessAcl; }

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

Error attributeError(const char* op, const std::string& name, int err) {
    return errnoError(strprintf("%s %s", op, name.c_str()), err);
}

// The carried names of the file; none where the file system keeps no attributes.
Result<std::vector<std::string>> carriedNames(int fileFd) {
    std::vector<char> buf(1024);
    for (;;) {
        ssize_t n = ::flistxattr(fileFd, buf.data(), buf.size());
        if (n >= 0) {
            std::vector<std::string> names;
            for (size_t at = 0; at < static_cast<size_t>(n);) {
                std::string name(buf.data() + at);
                at += name.size() + 1;
                if (carried(name)) names.push_back(std::move(name));
            }
            return names;
        }
        if (unsupported(errno)) return std::vector<std::string>{};
        if (errno != ERANGE) return fail(attributeError("listxattr", "", errno));
        // Grown meanwhile: ask for the size again.
        ssize_t need = ::flistxattr(fileFd, nullptr, 0);
        if (need < 0) return fail(attributeError("listxattr", "", errno));
        buf.resize(static_cast<size_t>(need) + 1024);
    }
}

// nullopt: the attribute went meanwhile.
Result<std::optional<std::string>> attributeValue(int fileFd, const std::string& name) {
    std::string value(256, '\0');
    for (;;) {
        ssize_t n = ::fgetxattr(fileFd, name.c_str(), value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<size_t>(n));
            return std::optional<std::string>{std::move(value)};
        }
        if (errno == ENODATA) return std::optional<std::string>{};
        if (errno != ERANGE) return fail(attributeError("getxattr", name, errno));
        ssize_t need = ::fgetxattr(fileFd, name.c_str(), nullptr, 0);
        if (need < 0) return fail(attributeError("getxattr", name, errno));
        value.resize(static_cast<size_t>(need) + 256);
    }
}

}  // namespace

Status copyExtendedAttributes(const File& from, const File& to) {
    auto wanted = carriedNames(fd(from));
    if (!wanted) return fail(wanted.error());
    auto present = carriedNames(fd(to));
    if (!present) return fail(present.error());
    // What the new file got from its folder (a default ACL) and the photo does
    // not have: the photo's mode alone governs it, as before.
    for (const auto& name : *present) {
        if (std::find(wanted->begin(), wanted->end(), name) != wanted->end()) continue;
        if (::fremovexattr(fd(to), name.c_str()) != 0 && errno != ENODATA)
            return fail(attributeError("removexattr", name, errno));
    }
    for (const auto& name : *wanted) {
        auto value = attributeValue(fd(from), name);
        if (!value) return fail(value.error());
        if (!*value) continue;
        if (::fsetxattr(fd(to), name.c_str(), (*value)->data(), (*value)->size(), 0) == 0) continue;
        // A user's label that this file system cannot hold is lost, not the file.
        if (name != kAccessAcl && unsupported(errno)) continue;
        return fail(attributeError("setxattr", name, errno));
    }
    return {};
}

Status setOwner(const File& f, const FileStat& like) {
    if (!like.owner) return {};
    struct stat cur {};
    if (::fstat(fd(f), &cur) != 0) return fail(errnoError("fstat", errno));
    // Only what differs is changed: a file system that answers every file with
    // one owner (FAT, a CIFS mount) and refuses chown still passes.
    const uid_t user = cur.st_uid == like.owner->user ? static_cast<uid_t>(-1) : like.owner->user;
    const gid_t group = cur.st_gid == like.owner->group ? static_cast<gid_t>(-1) : like.owner->group;
    if (user == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) return {};
    if (::fchown(fd(f), user, group) != 0)
        return fail(errnoError(strprintf("chown %u:%u", like.owner->user, like.owner->group), errno));
    return {};
}

Status copyTimes(const File& from, const File& to) {
    struct stat st {};
    if (::fstat(fd(from), &st) != 0) return fail(errnoError("fstat", errno));
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd(to), times) != 0) return fail(errnoError("utimens", errno));
    return {};
}

Status setModifiedTime(const File& f, int64_t modifiedNs) {
    // The access time is given as it is rather than left out: FUSE file
    // systems do not all understand UTIME_OMIT.
    struct stat st {};
    if (::fstat(fd(f), &st) != 0) return fail(errnoError("fstat", errno));
    struct timespec times[2] = {st.st_atim, {}};
    times[1].tv_sec = static_cast<time_t>(modifiedNs / 1'000'000'000);
    times[1].tv_nsec = static_cast<long>(modifiedNs % 1'000'000'000);
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1'000'000'000;
        --times[1].tv_sec;
    }
    if (::futimens(fd(f), times) != 0) return fail(errnoError("utimens", errno));
    return {};
}

void FileLock::release() {
    if (h_ != kNoHandle) ::flock(static_cast<int>(std::exchange(h_, kNoHandle)), LOCK_UN);
}

Result<std::optional<FileLock>> tryLockExclusive(const File& f) {
    while (::flock(fd(f), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        // A file system that gives no locks (an NFS mount without a lock
        // service, some FUSE ones): nothing to exclude by, and the file is
        // compressed all the same.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) return FileLock();
        if (errno != EINTR) return fail(errnoError("flock", errno));
    }
    return FileLock(f.native());
}

SystemFault systemFault(const Error& e) {
    switch (e.systemCode) {
        case 0: return SystemFault::None;
        case EROFS: return SystemFault::ReadOnly;
        case EACCES:
        case EPERM: return SystemFault::Denied;
        case ENOSPC:
        case EDQUOT: return SystemFault::NoSpace;
        case ENOENT:
        case ENOTDIR: return SystemFault::Missing;
        case EBUSY:
        case ETXTBSY: return SystemFault::Busy;
        // A device that went away under its open files, or a drive without its medium.
        case ENODEV:
        case ENOMEDIUM: return SystemFault::DiskGone;
        default: return SystemFault::Other;
    }
}

bool diskRemoved(const std::string&) { return false; }

bool onRemovableDisk(const File&) { return false; }

bool inCloudSyncedFolder(const File&) { return false; }

Result<DiskSpace> diskSpaceOf(const File& folder) {
    struct statvfs vfs {};
    if (::fstatvfs(fd(folder), &vfs) != 0) return fail(strprintf("fstatvfs: %s", std::strerror(errno)));
    const auto unit = static_cast<int64_t>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
    return DiskSpace{static_cast<int64_t>(vfs.f_bavail) * unit, static_cast<int64_t>(vfs.f_blocks) * unit};
}

Status writeStandardOutput(std::string_view text) { return posix::writeAllFd(1, text.data(), text.size()); }
Status writeStandardError(std::string_view text) { return posix::writeAllFd(2, text.data(), text.size()); }

}  // namespace glimsor
