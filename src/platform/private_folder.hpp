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
#include <functional>
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

class PrivateFolder {
public:
    // Makes "<parentPath>/<prefix>XXXXXX" in the open folder `parent`.
    static Result<PrivateFolder> create(const File& parent, const std::string& parentPath, const std::string& prefix);

    PrivateFolder() = default;
    PrivateFolder(PrivateFolder&&) noexcept = default;
    PrivateFolder& operator=(PrivateFolder&& o) noexcept {
        if (this != &o) {
            remove();
            parent_ = std::move(o.parent_);
            self_ = std::move(o.self_);
            name_ = std::move(o.name_);
            path_ = std::move(o.path_);
        }
        return *this;
    }
    ~PrivateFolder() { remove(); }

    explicit operator bool() const { return static_cast<bool>(self_); }
    const std::string& path() const { return path_; }
    const File& handle() const { return self_; }
    // Removes the folder and its contents now; afterwards the value is empty.
    void remove();

private:
    File parent_;  // a handle of its own on the folder that holds it
    File self_;
    std::string name_;
    std::string path_;
};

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
