#pragma once
// Path rules shared by the engine and its callers.
#include <array>
#include <string>
#include <string_view>

namespace glimsor {

// Lexical normalisation: no repeated separators, no "." elements, ".." folded
// where possible; "" becomes ".".
std::string cleanPath(const std::string& path);
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

// Text from the last "." after the last "/" or "\\", lower-cased; "" when none.
std::string extensionOf(const std::string& path);
// The extensions of the images the program compresses, lower-case. The page
// and the open-files dialog are given this list.
inline constexpr std::array<std::string_view, 4> kImageExtensions{".jpg", ".jpeg", ".png", ".gif"};
// One of kImageExtensions (already lower-cased, as extensionOf gives it).
bool isImageExtension(const std::string& ext);

// A relative path that begins with "-" is passed to tools as "./path" so that
// no file name is ever read as a switch.
std::string toolPathArg(const std::string& path);

}  // namespace glimsor
