#pragma once
// What a walk through a chosen or dropped folder takes as an image, the same
// for the command line and the window.
#include "platform/files.hpp"

namespace glimsor {

enum class FolderEntryKind {
    Image,    // a regular file with an image extension
    Folder,   // walked into
    Private,  // a work or undo folder of this run or another (it holds the mark): passed over
    Other,    // links, FIFOs, devices, other files, entries that cannot be examined
};

// Links are never followed or replaced, and the private folders hold no files
// of the user's: a walk that entered one could race the run that owns it, or
// compress a result before that run has checked it.
FolderEntryKind folderEntryKind(const WalkEntry& entry);

}  // namespace glimsor
