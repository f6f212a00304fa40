#pragma once
// Decoding, each format by its own library; the picture comes out upright.
#include <cstdio>

#include "picture.hpp"

namespace resizer {

// Reads the file that `file` is open on (at its start), told apart by its
// first bytes, never by its name.
Result<Picture> readPicture(std::FILE* file, int orientation);

Result<Picture> readJpeg(std::FILE* file, int orientation);
Result<Picture> readPng(std::FILE* file, int orientation);
// The first frame.
Result<Picture> readGif(std::FILE* file, int orientation);

}  // namespace resizer
