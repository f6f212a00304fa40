#pragma once
// The 11-byte mark (0x00 "GLIMSOR_V1") appended to every file the engine keeps.
#include <array>
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

inline constexpr std::array<char, 11> kTrailer = {'\0', 'G', 'L', 'I', 'M', 'S', 'O', 'R', '_', 'V', '1'};

bool IsCompressed(const std::string& path);
// The same on an open file.
bool isMarked(const File& f);
Status markCompressed(const std::string& path);
// The same on a file opened for appending (the engine marks its work file).
Status markCompressed(const File& appendable);

}  // namespace glimsor
