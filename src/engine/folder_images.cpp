#include "engine/folder_images.hpp"

#include "engine/kept_originals.hpp"
#include "engine/paths.hpp"
#include "engine/work_files.hpp"

namespace glimsor {

FolderEntryKind folderEntryKind(const WalkEntry& entry) {
    if (!entry.stat) return FolderEntryKind::Other;
    // The root is what the user named, whatever its name.
    if (entry.folder && (entry.name.starts_with(kWorkFolderPrefix) || entry.name.starts_with(kUndoFolderPrefix)))
        return FolderEntryKind::Private;
    if (entry.stat->isDirectory()) return FolderEntryKind::Folder;
    if (entry.stat->isRegular() && isImageExtension(extensionOf(entry.path))) return FolderEntryKind::Image;
    return FolderEntryKind::Other;
}

}  // namespace glimsor
