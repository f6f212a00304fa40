#pragma once
// Writing the result. On failure nothing is left at the path.
#include <string>
#include <vector>

#include "picture.hpp"

namespace resizer {

// Binary PPM (P6) of an RGB picture.
Result<void> writePpm(const std::string& path, const Picture& picture);
// 8-bit RGB or RGBA PNG; `dpi` > 0 adds a pHYs chunk for it. `quick`: zlib's
// fastest level, for a preview.
Result<void> writePng(const std::string& path, const Picture& picture, int dpi, bool quick = false);
Result<void> writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace resizer
