#pragma once
// An estimate that aims a limit's JPEG quality search on a large picture:
// the same encoder line on every Nth band of 8 rows, which holds the very 8x8
// blocks the picture has there, gives coded data that, scaled by the rows,
// comes within a per cent or two of the whole picture's, at a fraction of
// its time.
#include <functional>
#include <string>

#include "common/error.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"

namespace glimsor {

// What the encoder reads: a picture of `size`, the work file `picture` in the
// tool folder ("" for the input itself), and the bytes the encoder copies
// from it into every result (a JPEG's own segments; 0 for a PPM).
struct EstimatedPicture {
    Dimensions size;
    std::string picture;
    int64_t copied = 0;
};

// Encodes the PPM `picture` at `quality` into the trial `name`, exactly as
// the search encodes the whole picture (profile and metadata included); its size.
using BandsEncoder = std::function<Result<int64_t>(const std::string& picture, int quality, const std::string& name)>;

// The quality the estimate puts highest within the options' limit; 0 for
// none (no upper bound, a picture small enough to search whole, or any
// failure: the search then finds its way alone, and reports what is wrong).
int expectedJpegQuality(const Encoding& e, const WorkPlan& plan, const EstimatedPicture& whole,
                        const BandsEncoder& encodeAt);

}  // namespace glimsor
