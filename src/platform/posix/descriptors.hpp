#pragma once
// Helpers shared by the POSIX implementation files of the platform layer.
#include <sys/stat.h>

#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor::posix {

// "<text>: <the system's words>", with errno as the error's system code.
Error errnoError(std::string text, int err);
// "open x: No such file or directory"-style text for errno.
Error osError(const char* op, const std::string& path, int err);
FileStat toFileStat(const struct stat& st);
// Takes ownership of a descriptor from an open call (-1: the error of `op` on `path`).
Result<File> adopt(int fd, const char* op, const std::string& path);
int fd(const File& f);
Status writeAllFd(int fd, const void* data, size_t size);
// Removes `name` inside `parentFd` and, if it is a folder, all it holds; links are removed, never followed.
void removeTreeAt(int parentFd, const char* name);
// Removes everything inside the open folder `dirFd`.
void removeContents(int dirFd);

}  // namespace glimsor::posix
