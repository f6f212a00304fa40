#pragma once
// Thin file-system layer: the only place that talks to the OS about files.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

namespace glimsor {

// "open x: No such file or directory"-style text for errno.
Error osError(const char* op, const std::string& path, int err);

Result<struct stat> statPath(const std::string& path);   // follows links
Result<struct stat> lstatPath(const std::string& path);  // does not follow links
bool pathExists(const std::string& path);                 // lstat succeeds
bool dirExists(const std::string& path);                  // stat succeeds and is a folder
// Size in bytes, or 0 when the path cannot be examined.
int64_t fileSizeOrZero(const std::string& path);

Result<UniqueFd> openFile(const std::string& path, int flags, mode_t mode = 0666);
Status writeAll(int fd, const void* data, size_t size);
Status renamePath(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
// Removes a file if it exists; a missing file is not an error.
void removeQuietly(const std::string& path);
Status makeDirs(const std::string& path, mode_t mode = 0755);
void removeTree(const std::string& path);

// Gives `fd` the permission bits of `like` and, where the process may, its owner
// and group; then flushes it to disk. Used before a result replaces a user's file.
Status adoptModeOwnerAndSync(int fd, const struct stat& like);

// Depth-first walk in ascending byte order of names; links are reported, never
// entered. The callback gets each path with its lstat result (nullopt when the
// entry cannot be examined). The root is examined with stat, so a root given
// as a link to a folder is walked.
using WalkFn = std::function<void(const std::string& path, const std::optional<struct stat>& st)>;
void walkTree(const std::string& root, const WalkFn& fn);

}  // namespace glimsor
