#include "engine/folder_images.hpp"

#include "engine/kept_originals.hpp"
#include "engine/paths.hpp"
#include "engine/work_files.hpp"
#include "platform/private_folder.hpp"

namespace glimsor {

FolderEntryKind folderEntryKind(const WalkEntry& entry) {
    if (!entry.stat) return FolderEntryKind::Other;
    if (entry.stat->isDirectory()) {
        // The root is what the user named, whatever its name; below it, only a
        // folder that carries the program's mark is passed over.
        const bool own = entry.folder && (isPrivateFolderEntry(entry.folder->handle, entry.name, kWorkFolderPrefix) ||
                                          isPrivateFolderEntry(entry.folder->handle, entry.name, kUndoFolderPrefix));
        return own ? FolderEntryKind::Private : FolderEntryKind::Folder;
    }
    if (entry.stat->isRegular() && isImageExtension(extensionOf(entry.path))) return FolderEntryKind::Image;
    return FolderEntryKind::Other;
}

}  // namespace glimsor
