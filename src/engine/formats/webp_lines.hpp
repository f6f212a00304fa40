#pragma once
// cwebp's line and its size search, for a conversion that hands cwebp a
// picture already upright (a HEIC photo's decoded picture).
#include <cstdint>
#include <functional>
#include <string>

#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/options.hpp"

namespace glimsor {

// The options' crop and resize of a picture of `size`, and a size target in
// bytes for cwebp's own search (0 for none).
ToolRun uprightWebpLine(const CompressOptions& o, const std::string& source, Dimensions size, const std::string& output,
                        int64_t target);

// cwebp's own search for the limit: `encodeAt` makes one result for a target
// in bytes; a little under the limit, once more lower when it still did not fit.
Result<WorkResult> webpWithinLimit(const CompressOptions& o, const char* path,
                                   const std::function<Result<WorkResult>(int64_t target)>& encodeAt);

}  // namespace glimsor
