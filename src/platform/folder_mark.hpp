#pragma once
// The file that every private folder holds from the moment it is made, and
// that tells a sweep the folder is one of this program's: a user's own folder
// that merely has a name of the same form ("photos" after the prefix) holds
// none and is never removed. Read and written through the folder's own handle,
// never following a link.
#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

inline constexpr const char* kFolderMarkName = ".glimsor-folder";

// Creates the mark in `folder` (it must not exist yet) and leaves it open and
// empty, so that the caller can look at the new file before it fills it in.
Result<File> createFolderMark(const File& folder);
// Writes the fixed first line, `record` (one line, no line break) and the
// closing line, and closes the mark.
Status finishFolderMark(File& mark, const std::string& record);
// The record of the complete mark in `folder`; nullopt when the folder holds
// no mark, or one that is not a regular file, not complete or not ours.
std::optional<std::string> readFolderMark(const File& folder);

}  // namespace glimsor
