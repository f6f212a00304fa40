#pragma once
// Thin file-system layer: the only place that talks to the OS about files.
// Each platform (src/platform/posix, src/platform/windows) implements it once.
//
// The *Entry functions work on a name inside a folder that is already open, and
// never follow a link at that name: what a run checks is what it then uses, even
// in a folder that others can write.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

// ---- by path --------------------------------------------------------------

Result<FileStat> statPath(const std::string& path);  // follows links
bool pathExists(const std::string& path);            // lstat succeeds
bool dirExists(const std::string& path);             // stat succeeds and is a folder
// The system reports that nothing exists at `path` (any other failure: false).
bool pathMissing(const std::string& path);
// Size in bytes, or 0 when the path cannot be examined.
int64_t fileSizeOrZero(const std::string& path);

Status makeDirs(const std::string& path, uint32_t mode = 0755);
Status removeFile(const std::string& path);
// Removes a folder and everything in it, never following links.
void removeTree(const std::string& path);

// Opens for reading, following links; never waits (a FIFO opens at once).
Result<File> openForReading(const std::string& path);
// Opens an existing file for appending.
Result<File> openForAppending(const std::string& path);
Result<File> openFolder(const std::string& path);

// A folder the walk holds open, shared with whoever still needs it once the
// walk has moved on (a file of it waiting for its turn).
struct OpenFolder {
    File handle;
    FileIdentity identity;
};
using OpenFolderPtr = std::shared_ptr<const OpenFolder>;

// One entry met by walkTree.
struct WalkEntry {
    std::string path;              // the root joined with the names below it
    OpenFolderPtr folder;          // the open folder that holds it; none for the root
    std::string name;              // its name in `folder`
    std::optional<FileStat> stat;  // as the entry is, links not followed; none: it cannot be examined
};
enum class WalkNext {
    Go,        // go on, into the entry when it is a folder
    PassOver,  // go on, but do not enter this folder
    Stop,      // end the walk
};

// Depth-first walk in ascending byte order of names; links are reported, never
// entered. Every folder below the root is opened by its name inside the open
// folder above it, never through a link, and is only entered when it is still
// the folder that was examined: a folder swapped for a link meanwhile leads
// nowhere else. So a walk reaches files at any depth, also past the system's
// path-length limit, and its cost grows with the number of entries only. The
// root is examined with stat and opened by its path, so a root given as a link
// to a folder is walked. A folder that cannot be opened or listed goes to
// `unreadable`, when given.
using WalkFn = std::function<WalkNext(const WalkEntry& entry)>;
using WalkErrorFn = std::function<void(const std::string& folder, const Error& why)>;
void walkTree(const std::string& root, const WalkFn& fn, const WalkErrorFn& unreadable = {});

// ---- by name inside an open folder; a link at `name` is never followed -----

// nullopt when there is no entry of that name.
Result<std::optional<FileStat>> statEntry(const File& folder, const std::string& name);
// Opens a regular file for reading; never waits.
Result<File> openEntryForReading(const File& folder, const std::string& name);
// Opens an existing regular file for appending.
Result<File> openEntryForAppending(const File& folder, const std::string& name);
// Opens a regular file to give it times (setModifiedTime), whatever its
// permission bits; its bytes may only be read.
Result<File> openEntryForTimes(const File& folder, const std::string& name);
// Makes a new file; fails when anything already has that name. `mode` is
// applied before the process's mask.
Result<File> createEntry(const File& folder, const std::string& name, uint32_t mode);
// Replaces whatever `toName` names, in one step. (Windows: a file that someone
// holds for a moment, as virus scanners and indexers do, is waited for a little
// while; the same goes for the three below.)
Status renameEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                   const std::string& toName);
Status removeEntry(const File& folder, const std::string& name);
// Puts the file `fromName` in the place of the existing file `toName`, in one
// step, for a file that takes over from the one it replaces. POSIX: a rename.
// Windows (ReplaceFileW): the replaced file hands on its access list (its
// DACL, not its owner), the named streams that `fromName` lacks, its creation
// time, short name, object ID, encryption and compression, but not its other
// attributes (hidden, system: copyExtendedAttributes gives those); it goes to
// `asideName` in `fromFolder` on the way, and is still there when the call
// fails after moving it. All three names must be on one volume.
Status replaceEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                    const std::string& toName, const std::string& asideName);
// Moves the file `fromName` to `toName` as a new file of `toFolder`, replacing
// whatever has that name: it ends with the access any file made there gets
// (Windows: the ACL that the folder hands down; on POSIX a file made in a
// folder inside `toFolder` already has it).
Status renameAsNewEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                        const std::string& toName);
// A second name for the file at `fromName` (a hard link); fails when `toName`
// exists. false: the file system (or share) keeps no such links here, or no
// more of them for this file; a copy is the way out.
Result<bool> linkEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                       const std::string& toName);

// Whether the open `folder` looks names up regardless of case (FAT, exFAT,
// Windows' own volumes, a case-folding folder of ext4): asked of the file
// system with a name in it spelt in the other case, never guessed from its
// type. nullopt: no name in it can tell (none has a letter).
std::optional<bool> namesIgnoreCase(const File& folder);

// ---- open files -------------------------------------------------------------

Result<FileStat> statFile(const File& f);
// When the file was made, in nanoseconds since the epoch; none where the file
// system keeps no such time.
std::optional<int64_t> birthTimeNs(const File& f);
// A second handle of the same open file or folder, closed on its own.
Result<File> duplicateHandle(const File& f);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Result<size_t> readAt(const File& f, int64_t offset, void* data, size_t size);
Status writeAll(const File& f, const void* data, size_t size);
// The first `size` bytes of the file (its size when it was looked at), fewer
// where it has grown shorter since.
Result<std::string> readUpTo(const File& f, int64_t size);
// Copies `from`, from its start, to `to` at its current position: up to
// `limit` bytes, fewer where `from` ends first. Returns how many it copied.
Result<int64_t> copyData(const File& from, const File& to, int64_t limit = INT64_MAX);
// Where the file system keeps no permission bits (it refuses the change), the
// file keeps what it has and this succeeds.
Status setMode(const File& f, uint32_t mode);
Status syncFile(const File& f);
// Closes now and reports what the close said.
Status closeFile(File& f);
// ---- what a file has besides its bytes (for a result taking a photo's place)

// Gives `to` the extended attributes of `from` that carry access or the user's
// own data: the POSIX access ACL and user.* attributes; such attributes that
// `to` has and `from` lacks (an ACL inherited from a folder) go. A user.*
// attribute that the file system does not take is passed over; an ACL that
// cannot be given (or taken away) fails, since the file would then admit
// others that `from` keeps out. Windows: the attributes (but read-only) and
// the creation time of `from` (replaceEntry carries its access list and
// streams).
Status copyExtendedAttributes(const File& from, const File& to);
// Gives `f` the owner and group of `like`; fails where the process may not.
// Nothing to do where files carry no owner ids.
Status setOwner(const File& f, const FileStat& like);
// Gives `to` the access and modification times that `from` has now.
Status copyTimes(const File& from, const File& to);
// Sets the time of the last change of the contents (Windows: the last-write
// time); the time of last access stays.
Status setModifiedTime(const File& f, int64_t modifiedNs);
// An advisory lock taken by tryLockExclusive, released when this goes. The
// release is explicit rather than left to the file's close: a child process
// that another thread is just starting holds a copy of every open handle until
// it runs its program, and a lock left to the last close would outlive ours
// for that moment.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(NativeHandle h) : h_(h) {}
    FileLock(FileLock&& o) noexcept : h_(std::exchange(o.h_, kNoHandle)) {}
    FileLock& operator=(FileLock&& o) noexcept {
        if (this != &o) {
            release();
            h_ = std::exchange(o.h_, kNoHandle);
        }
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }
    void release();

private:
    NativeHandle h_ = kNoHandle;  // the locked file's handle; kNoHandle: nothing to release
};

// An advisory lock on the file, taken without waiting; it must not outlive
// `f`. nullopt: another open of the file (in any process) holds it. It never
// keeps anyone from reading the file (Windows: lock one byte far past the end).
// Where the file system gives no locks at all, a lock that holds nothing.
Result<std::optional<FileLock>> tryLockExclusive(const File& f);

// What the system refused, from an error of this layer (its systemCode), for
// words of the program's own in place of the system's.
enum class SystemFault {
    None,         // no system error behind it
    ReadOnly,     // a read-only disk or volume
    Denied,       // no permission
    NoSpace,      // the disk (or the user's quota) is full
    Missing,      // the file or folder is not there
    Busy,         // another program holds it
    DiskGone,     // the disk (a USB stick, an SD card) was taken out
    DiskChanged,  // another disk is in its place now
    Other,
};
SystemFault systemFault(const Error& e);
// The disk that holds `path` is not there any more: its drive is gone, or is
// empty (a card reader without its card). POSIX: never told.
bool diskRemoved(const std::string& path);

// The open `folder` lies in a folder tree that a cloud service keeps in sync
// (OneDrive and the like: a sync root of Windows' cloud files), so that what
// is written there is uploaded. POSIX: never told (false).
bool inCloudSyncedFolder(const File& folder);

// The open `folder` is on a disk that the user may take out while the program
// runs (a USB stick, an SD card, a drive the system can eject): the program
// holds nothing open there between files, so that the system can let the disk
// go. POSIX: never told (false).
bool onRemovableDisk(const File& folder);

// The space of the file system that holds the open `folder`, in bytes: what
// this process may still use (less what is reserved for the administrator),
// and its whole size.
struct DiskSpace {
    int64_t available = 0;
    int64_t total = 0;
};
Result<DiskSpace> diskSpaceOf(const File& folder);

// Whole text to standard output or error; a closed stream only makes it fail.
Status writeStandardOutput(std::string_view text);
Status writeStandardError(std::string_view text);

}  // namespace glimsor
