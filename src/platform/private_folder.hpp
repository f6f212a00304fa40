#pragma once
// A folder that this process made for itself inside another folder: a fresh
// name (a prefix and six random characters), only its owner may enter it, and
// it is held for its whole life, so that other processes can tell it is in use.
// It holds a mark (platform/folder_mark.hpp) from the start, and it is removed
// with everything in it when the value goes.
//
// Whatever is written inside it cannot be a link or a file that someone else
// planted, and whatever is found inside after a tool run was written by this
// process or its children. On POSIX: mkdir 0700 at a random name, opened without
// following links, owner checked, flock. On Windows: a folder whose ACL admits
// only the current user, held open so that no sweep can claim it (it and the
// folder above can still be moved: deletion is shared).
//
// Where the file system keeps less, the folder still works with what it keeps,
// decided for each folder from what the system answers:
// - no owners of its own (FAT, exFAT, NTFS through FUSE, NFS with root squashed,
//   SMB, which answer with one fixed or mapped owner): the folder counts as
//   this process's when it has the owner that the file system gives the mark
//   this process has just made in it;
// - no permission bits (FAT refuses chmod; exFAT and NTFS through FUSE accept
//   it and keep 0777): the folder keeps the bits the file system gives it;
// - no flock: the mark names the process that made the folder, and only a
//   process on the same system that can tell that this process has ended
//   removes the folder.
// What still holds everywhere: a name made with O_EXCL (mkdir), every check on
// the open handle, and no link ever followed.
//
// A folder on a disk that the user may take out (a USB stick, an SD card) is
// not held between uses: a disk with open files on it cannot be let go safely.
// Such a folder is made to be let go (`letGoBetweenUses`): its mark names the
// process that made it, as where there is no flock, and it is opened again by
// its path when it is needed, only while it and the folder above are still the
// ones it was made as (the disk's serial number and the folders' file IDs), so
// that another disk put in under the same name is never taken for it.
#include <functional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

class PrivateFolder {
public:
    // Makes "<parentPath>/<prefix>XXXXXX" in the open folder `parent`.
    static Result<PrivateFolder> create(const File& parent, const std::string& parentPath, const std::string& prefix,
                                        bool letGoBetweenUses = false);

    PrivateFolder() = default;
    PrivateFolder(PrivateFolder&&) noexcept = default;
    PrivateFolder& operator=(PrivateFolder&& o) noexcept {
        if (this != &o) {
            remove();
            parent_ = std::move(o.parent_);
            self_ = std::move(o.self_);
            name_ = std::move(o.name_);
            path_ = std::move(o.path_);
            parentPath_ = std::move(o.parentPath_);
            parentId_ = o.parentId_;
            selfId_ = o.selfId_;
            letGo_ = std::exchange(o.letGo_, false);
        }
        return *this;
    }
    ~PrivateFolder() { remove(); }

    // Made (and not yet removed); it may be let go just now.
    explicit operator bool() const { return static_cast<bool>(self_) || letGo_; }
    const std::string& path() const { return path_; }
    // Empty while it is let go.
    const File& handle() const { return self_; }
    // Removes the folder and its contents now; afterwards the value is empty.
    // One that is let go goes only where it is still the one made.
    void remove();

    // One made to be let go closes its handles; the folder stays. Nothing
    // for any other.
    void letGo();
    // Opens a folder that was let go again (nothing to do for one held).
    // Fails with the system's word for a disk that is not there
    // (SystemFault::DiskGone) or another disk in its place
    // (SystemFault::DiskChanged); with another error where the folder, or the
    // one above, is gone or another one now.
    Status takeBack();

private:
    File parent_;  // a handle of its own on the folder that holds it
    File self_;
    std::string name_;
    std::string path_;
    std::string parentPath_;          // the folder above, as it was named when this was made
    FileIdentity parentId_, selfId_;  // as they were when this was made
    bool letGo_ = false;              // made to be let go between uses
};

// Opens the folder `name` in the open `parent` (named `parentPath`) that holds
// private folders of this program's where none may go beside the user's
// files, and makes it where nothing has that name: hidden (a name with a
// leading dot), and only the current user may enter it (POSIX: mode 0700; on
// Windows an access list as a private folder's). Fails where the name is a
// link or no folder, where the folder is someone else's, and where it cannot
// be made: a refused make is never taken for a folder that is there.
Result<File> openOwnFolder(const File& parent, const std::string& parentPath, const std::string& name);

// Whether `name` in `parent` is a folder that this program made with `prefix`:
// a name of that form (six characters after the prefix) whose folder holds the
// mark, also one still being written. One that cannot be opened to tell
// (another user's) counts too; a user's own folder that merely has such a
// name, and no mark, does not.
bool isPrivateFolderEntry(const File& parent, const std::string& name, const std::string& prefix);

// Removes the folders named `prefix` plus six characters inside `parent` that
// this program made (they hold its mark), that belong to this user and that no
// running process holds: left behind by a run that was killed. Costs one
// listing of `parent`. `madeHere`, a folder this process has just made in
// `parent`, tells which owner the file system records for this user's folders
// there, where that is not the user (see above). A folder whose name `spare`
// answers true for is left alone.
using SpareFolderFn = std::function<bool(const std::string& name)>;
void removeAbandonedFolders(const File& parent, const std::string& prefix, const PrivateFolder* madeHere = nullptr,
                            const SpareFolderFn& spare = {});

}  // namespace glimsor
