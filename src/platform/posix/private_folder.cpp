#include "platform/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/files.hpp"
#include "platform/folder_mark.hpp"
#include "platform/posix/descriptors.hpp"
#include "platform/posix/maker_process.hpp"

namespace glimsor {

using posix::fd;
using posix::osError;

namespace {

constexpr size_t kRandomChars = 6;
// The mark's record: held by flock, or (where the file system gives none) made
// by the process it names.
constexpr std::string_view kLockedRecord = "lock flock";
constexpr std::string_view kUnlockedRecord = "lock none ";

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

std::optional<uid_t> ownerOf(int f) {
    struct stat st {};
    if (::fstat(f, &st) != 0) return std::nullopt;
    return st.st_uid;
}

// 0, or the errno of a flock that was refused.
int tryFlock(int dirFd) {
    while (::flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The record of the mark in the folder open at `dirFd`.
std::optional<std::string> markRecord(int dirFd) {
    const File borrowed(::fcntl(dirFd, F_DUPFD_CLOEXEC, 3));
    if (!borrowed) return std::nullopt;
    return readFolderMark(borrowed);
}

void restoreMark(int dirFd, const std::string& record) {
    const File borrowed(::fcntl(dirFd, F_DUPFD_CLOEXEC, 3));
    if (!borrowed) return;
    if (auto mark = createFolderMark(borrowed)) (void)finishFolderMark(*mark, record);
}

// Removes everything in the folder open at `dirFd` but its mark.
void emptyHeldFolder(int dirFd) {
    int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 3);
    if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n != kFolderMarkName) names.push_back(n);
        }
        ::closedir(dir);
        for (const auto& n : names) posix::removeTreeAt(dirFd, n.c_str());
    } else if (listFd >= 0) {
        ::close(listFd);
    }
}

// A FUSE file system hears that a file was closed only some time after the
// close returned; until then it may keep the removed file (ntfs-3g answers
// ENOTEMPTY) or refuse the folder (fusefat answers EPERM). Such a folder goes
// a moment later, so the removal is tried again for a while.
bool removeEmptiedFolder(int parentFd, const std::string& name, int dirFd) {
    for (int tries = 0;; ++tries) {
        if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) return true;
        const int err = errno;
        if (tries >= 40 || (err != ENOTEMPTY && err != EEXIST && err != EBUSY && err != EPERM)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        emptyHeldFolder(dirFd);
        ::unlinkat(dirFd, kFolderMarkName, 0);
    }
}

// Empties the folder open at `dirFd`, its mark last, and removes it from
// `parentFd` if it still has its name there. A folder that cannot go (its
// parent is read-only, or something in it would not go) gets its mark back:
// without one, no sweep would ever remove it.
void removeHeldFolder(int parentFd, const std::string& name, int dirFd) {
    emptyHeldFolder(dirFd);
    const std::optional<std::string> record = markRecord(dirFd);
    ::unlinkat(dirFd, kFolderMarkName, 0);
    if (!sameEntry(parentFd, name, dirFd) || removeEmptiedFolder(parentFd, name, dirFd)) return;
    if (record) restoreMark(dirFd, *record);
}

// The lock of a folder made a moment ago. Refused with EWOULDBLOCK, a sweep is
// looking at it; that sweep finds no mark yet and lets go at once. Refused for
// longer, or with another error, the file system gives no flock.
bool lockNewFolder(int dirFd) {
    for (int tries = 0; tries < 10; ++tries) {
        const int err = tryFlock(dirFd);
        if (err == 0) return true;
        if (err != EWOULDBLOCK) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// After mkdir made `name` in `parentFd`: opens it, locks it where the file
// system allows, marks it and checks that it is the folder this process made.
// Whoever may write the parent can put something else at the name between mkdir
// and open. Empty when the folder is not usable; then it is gone again.
// An error: the system refused to make a file in the new folder.
// One that is let go between uses names its maker whether or not it was locked.
Result<std::optional<File>> claimNewFolder(int parentFd, const std::string& name, const std::string& path, bool letGo) {
    int selfFd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (selfFd < 0) {
        // Nothing to check it by: only an empty folder goes.
        ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        return std::optional<File>();
    }
    File self(selfFd);
    bool marked = false;
    // Goes only if it is empty but for the mark: a folder of someone else's
    // that took the name keeps whatever it holds.
    auto discard = [&] {
        if (marked) ::unlinkat(selfFd, kFolderMarkName, 0);
        if (sameEntry(parentFd, name, selfFd)) ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
        return std::optional<File>();
    };
    // Locked before the mark exists: a sweep never removes a folder without one.
    const bool locked = lockNewFolder(selfFd);
    auto mark = createFolderMark(self);
    if (!mark) {
        discard();
        return fail(Error::wrap(path + ": " + mark.error().text, mark.error()));
    }
    marked = true;
    // A file system that keeps owners gives the mark this process's user, and the
    // folder must have it too. One that keeps none (or maps every user to one)
    // gives both what it gives everything this user makes.
    const auto markOwner = ownerOf(fd(*mark));
    struct stat st {};
    if (!markOwner || ::fstat(selfFd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != *markOwner) return discard();
    // Exactly 0700 whatever the umask; a file system without permission bits
    // refuses (FAT) or ignores it, and the folder keeps what it gives.
    (void)::fchmod(selfFd, 0700);
    const std::string record =
        locked && !letGo ? std::string(kLockedRecord) : std::string(kUnlockedRecord) + posix::thisProcessRecord();
    if (auto done = finishFolderMark(*mark, record); !done) {
        discard();
        return fail(done.error());
    }
    if (!sameEntry(parentFd, name, selfFd)) return discard();
    return std::optional<File>(std::move(self));
}

// Whether the marked folder at `dirFd`, whose own lock this sweep has (or,
// `lockRefused`, could not have because the file system gives none), is left
// from a run that has ended.
bool abandoned(int dirFd, bool lockRefused) {
    const auto record = markRecord(dirFd);
    if (!record) return false;  // not ours, or its maker is still writing the mark
    if (*record == kLockedRecord) return !lockRefused;
    if (record->starts_with(kUnlockedRecord))
        return posix::recordedProcessEnded(record->substr(kUnlockedRecord.size()));
    return false;
}

}  // namespace

Result<PrivateFolder> PrivateFolder::create(const File& parent, const std::string& parentPath,
                                            const std::string& prefix, bool letGoBetweenUses) {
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
        auto claimed = claimNewFolder(fd(*parentCopy), name, path, letGoBetweenUses);
        if (!claimed) return fail(claimed.error());
        if (*claimed) {
            PrivateFolder f;
            auto parentSt = statFile(*parentCopy);
            auto selfSt = statFile(**claimed);
            if (!parentSt || !selfSt) return fail(parentSt ? selfSt.error() : parentSt.error());
            f.parent_ = std::move(*parentCopy);
            f.self_ = std::move(**claimed);
            f.name_ = name;
            f.path_ = path;
            f.parentPath_ = parentPath;
            f.parentId_ = parentSt->identity;
            f.selfId_ = selfSt->identity;
            f.letGo_ = letGoBetweenUses;
            return f;
        }
        // Someone else's folder took the name: it was left alone, and a new name is drawn.
        if (++races == 5) return fail(Error::plain("mkdir " + path + ": replaced by another folder while made"));
    }
    return fail(osError("mkdir", shownParent + prefix + "XXXXXX", EEXIST));
}

void PrivateFolder::remove() {
    // Let go, it goes only where it is still the one made; a disk taken out keeps it.
    if (!self_ && (!letGo_ || !takeBack())) {
        letGo_ = false;
        return;
    }
    removeHeldFolder(fd(parent_), name_, fd(self_));
    // The lock goes only after the removal, so no sweeping instance races it.
    self_.reset();
    parent_.reset();
    name_.clear();
    path_.clear();
    parentPath_.clear();
    letGo_ = false;
}

void PrivateFolder::letGo() {
    if (!letGo_) return;
    self_.reset();
    parent_.reset();
}

Status PrivateFolder::takeBack() {
    if (self_ || !letGo_) return {};
    auto parent = openFolder(parentPath_);
    if (!parent) return fail(parent.error());
    auto parentSt = statFile(*parent);
    if (!parentSt) return fail(parentSt.error());
    // Another file system at that place: the disk it was made on is not there.
    if (parentSt->identity.device != parentId_.device) return fail(osError("open", parentPath_, ENODEV));
    if (parentSt->identity != parentId_) return fail(osError("open", parentPath_, ENOENT));
    auto self = posix::adopt(::openat(fd(*parent), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
                             "open", path_);
    if (!self) return fail(self.error());
    auto selfSt = statFile(*self);
    if (!selfSt) return fail(selfSt.error());
    if (selfSt->identity != selfId_) return fail(osError("open", path_, ENOENT));
    parent_ = std::move(*parent);
    self_ = std::move(*self);
    return {};
}

Result<File> openOwnFolder(const File& parent, const std::string& parentPath, const std::string& name) {
    const std::string path = parentPath.ends_with('/') ? parentPath + name : parentPath + "/" + name;
    const bool made = ::mkdirat(fd(parent), name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return fail(osError("mkdir", path, errno));
    const int dirFd = ::openat(fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return fail(osError("open", path, errno));
    File self(dirFd);
    struct stat st {};
    if (::fstat(dirFd, &st) != 0) return fail(osError("stat", path, errno));
    // One found there must be this user's; one just made has the owner the file system gives.
    if (!made && st.st_uid != ::geteuid()) return fail(osError("open", path, EPERM));
    if (made) (void)::fchmod(dirFd, 0700);
    return self;
}

bool isPrivateFolderEntry(const File& parent, const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix)) return false;
    const int dirFd = ::openat(fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return errno == EACCES || errno == EPERM;
    const File held(dirFd);
    struct stat st {};
    return ::fstatat(dirFd, kFolderMarkName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

void removeAbandonedFolders(const File& parent, const std::string& prefix, const PrivateFolder* madeHere,
                            const SpareFolderFn& spare) {
    const std::optional<uid_t> madeOwner = madeHere && *madeHere ? ownerOf(fd(madeHere->handle())) : std::nullopt;
    // A listing of its own: a duplicate of `parent` would share its position,
    // and a second sweep of the same folder would start at the end.
    int listFd = ::openat(fd(parent), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kRandomChars || !name.starts_with(prefix)) continue;
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        if (spare && spare(name)) continue;
        const int dirFd = ::openat(fd(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) continue;
        const File held(dirFd);
        const auto owner = ownerOf(dirFd);
        if (!owner || (*owner != ::geteuid() && owner != madeOwner)) continue;  // not this user's
        const int lockErr = tryFlock(dirFd);
        if (lockErr == EWOULDBLOCK) continue;  // a live instance holds it
        // Removed while locked; a folder being made is locked before it is marked.
        if (abandoned(dirFd, lockErr != 0)) removeHeldFolder(fd(parent), name, dirFd);
    }
}

}  // namespace glimsor
