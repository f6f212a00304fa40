#pragma once
// Path rules shared by the engine and its callers.
#include <string>

#include "engine/formats/table.hpp"

namespace glimsor {

// Lexical normalisation: no repeated separators, no "." elements, ".." folded
// where possible; "" becomes ".".
std::string cleanPath(const std::string& path);
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);
// Names one place whatever the working folder: "/a" on POSIX; "C:\a" or
// "\\server\share" on Windows, where "\a" and "C:a" still depend on the
// current drive or its folder.
bool isAbsolutePath(const std::string& path);

// Text from the last "." after the last "/" or "\\", lower-cased; "" when none.
std::string extensionOf(const std::string& path);
// kImageExtensions and isImageExtension come from the format table.

// A relative path that begins with "-" is passed to tools as "./path" so that
// no file name is ever read as a switch.
std::string toolPathArg(const std::string& path);

}  // namespace glimsor
