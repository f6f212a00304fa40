#pragma once
// A JPEG's pixel density lives in its JFIF APP0 segment, right after SOI:
// units (1 = dots per inch) and the X and Y densities. Setting it changes a few
// header bytes and nothing of the coded picture.
#include <string>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

// Gives the finished JPEG `name` in `folder` (the run's private work folder)
// a density of `dpi` dots per inch: in its JFIF segment, or in one put right
// after SOI when it has none.
Status setJpegDensity(const File& folder, const std::string& name, int dpi);

}  // namespace glimsor
