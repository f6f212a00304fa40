#pragma once
// Decoding, each format by its own library; the picture comes out upright.
#include <cstdio>

#include "picture.hpp"
#include "scale.hpp"

namespace resizer {

// Reads the file that `file` is open on (at its start), told apart by its
// first bytes, never by its name. Given a `draft` box (upright), a JPEG is
// decoded only as large as fitting it there needs (see readJpeg). Given
// `bands`, only every that many-th band of rows as stored is kept (see
// keepEveryNthBand); the orientation is then 1.
Result<Picture> readPicture(std::FILE* file, int orientation, const Target* draft = nullptr, int bands = 0);

// With a `draft`: libjpeg's DCT scaling to the smallest n/8 whose picture
// still covers the fitted size, and for a progressive JPEG only the first
// scans, up to where every component has its DC coefficients: the rest of
// the file is not read.
// With `bands`, the rows of the others are skipped, not drawn.
Result<Picture> readJpeg(std::FILE* file, int orientation, const Target* draft, int bands = 0);
Result<Picture> readPng(std::FILE* file, int orientation);
// The first frame.
Result<Picture> readGif(std::FILE* file, int orientation);
// A binary PPM ("P6"), as the tool set's programs write them.
Result<Picture> readPpm(std::FILE* file, int orientation);

}  // namespace resizer
