#pragma once
// Thin file-system layer: the only place that talks to the OS about files.
// Each platform (src/platform/posix, src/platform/windows) implements it once.
//
// The *Entry functions work on a name inside a folder that is already open, and
// never follow a link at that name: what a run checks is what it then uses, even
// in a folder that others can write.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

// ---- by path --------------------------------------------------------------

Result<FileStat> statPath(const std::string& path);   // follows links
Result<FileStat> lstatPath(const std::string& path);  // does not follow links
bool pathExists(const std::string& path);             // lstat succeeds
bool dirExists(const std::string& path);              // stat succeeds and is a folder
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

// Depth-first walk in ascending byte order of names; links are reported, never
// entered. `fn` gets each path with its lstat result (nullopt when the entry
// cannot be examined). The root is examined with stat, so a root given as a
// link to a folder is walked. A folder whose entries cannot be listed goes to
// `unreadable`, when given.
using WalkFn = std::function<void(const std::string& path, const std::optional<FileStat>& st)>;
using WalkErrorFn = std::function<void(const std::string& folder, const Error& why)>;
void walkTree(const std::string& root, const WalkFn& fn, const WalkErrorFn& unreadable = {});

// ---- by name inside an open folder; a link at `name` is never followed -----

// nullopt when there is no entry of that name.
Result<std::optional<FileStat>> statEntry(const File& folder, const std::string& name);
// Opens a regular file for reading; never waits.
Result<File> openEntryForReading(const File& folder, const std::string& name);
// Opens an existing regular file for appending.
Result<File> openEntryForAppending(const File& folder, const std::string& name);
// Makes a new file; fails when anything already has that name. `mode` is
// applied before the process's mask.
Result<File> createEntry(const File& folder, const std::string& name, uint32_t mode);
// Replaces whatever `toName` names, in one step.
Status renameEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                   const std::string& toName);
Status removeEntry(const File& folder, const std::string& name);
// A second name for the file at `fromName` (a hard link); fails when `toName`
// exists. false: the file system (or share) keeps no such links here, or no
// more of them for this file; a copy is the way out.
Result<bool> linkEntry(const File& fromFolder, const std::string& fromName, const File& toFolder,
                       const std::string& toName);

// ---- open files -------------------------------------------------------------

Result<FileStat> statFile(const File& f);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
Result<size_t> readAt(const File& f, int64_t offset, void* data, size_t size);
Status writeAll(const File& f, const void* data, size_t size);
Status setMode(const File& f, uint32_t mode);
Status syncFile(const File& f);
// Closes now and reports what the close said.
Status closeFile(File& f);
// Gives `f` the permission bits of `like` and, where the process may, its owner
// and group; then flushes it to disk. Used before a result replaces a user's file.
Status adoptModeOwnerAndSync(const File& f, const FileStat& like);
// Gives `to` the access and modification times that `from` has now.
Status copyTimes(const File& from, const File& to);
// Sets the time of last change of the contents (the access time stays).
Status setModifiedTime(const File& f, int64_t modifiedNs);
// An advisory lock on the file, taken without waiting and held until `f` is
// closed. false: another open of the file (in any process) holds it. It never
// keeps anyone from reading the file (Windows: lock one byte far past the end).
Result<bool> tryLockExclusive(const File& f);

// Whole text to standard output or error; a closed stream only makes it fail.
Status writeStandardOutput(std::string_view text);
Status writeStandardError(std::string_view text);

}  // namespace glimsor
