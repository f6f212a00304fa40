#pragma once
// A result made to fit a limit (a size, dimensions, a density) is a new file
// beside its original, named after the limit: "photo.jpg" to
// "photo_200KB.jpg" (at most 200 KB), "photo_20-40KB.jpg" (20 to 40 KB, where
// KB is 1024 bytes), "证件照_413x626.jpg" (those pixels), "photo_300dpi.jpg",
// or several in that order ("photo_1920x1080_200KB.jpg"). Such a file,
// carrying the mark, is known again by that name and never limited anew.
#include <string>

#include "engine/options.hpp"

namespace glimsor {

// "_413x626", "_200KB", "_20-40KB", "_20KB-" (a lower bound alone), "_300dpi",
// joined in that order; "" without a limit.
std::string sizeLimitSuffix(const CompressOptions& o);
// `base` with the suffix put before its extension.
std::string withSizeLimitSuffix(const std::string& base, const CompressOptions& o);
// Whether a file name ends (before its extension) as a limited result's does,
// for any limit.
bool hasSizeLimitName(const std::string& base);

}  // namespace glimsor
