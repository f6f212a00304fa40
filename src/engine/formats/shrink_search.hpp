#pragma once
// A size limit's search that falls back on fewer pixels: when even the lowest
// level worth keeping stays too large, and the dimensions are not fixed, the
// same search runs again on a smaller picture, a few times at most.
#include <functional>
#include <string>

#include "common/error.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/resizer.hpp"
#include "engine/formats/size_search.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"

namespace glimsor {

struct ShrinkSteps {
    // The level search on the picture of `attempt` (0: the first one).
    std::function<Result<LevelFound>(int attempt)> search;
    // Makes the picture of `attempt` at `smaller`; its dimensions.
    std::function<Result<Dimensions>(const ResizeRequest& smaller, int attempt)> shrink;
};

struct ShrinkFound {
    LevelFound found;
    int attempt = 0;   // whose trials the level names
    Dimensions size;   // of that attempt's picture
    std::string note;  // what was done to the pixels; empty when nothing
};

// The texts of a missed limit, each with the limit, (the fixed pixels,) the
// level reached, the size it gave and the path.
struct MissedLimitTexts {
    const char* tooLargeExact;
    const char* tooLarge;
    const char* tooSmall;
};

// A JPEG's (of a JPEG or a HEIC photo).
inline constexpr MissedLimitTexts kJpegLimitMissed{kLimitTooLargeExact, kLimitTooLarge, kLimitTooSmall};

// Why no trial of the search could be kept.
Error limitMissed(const CompressOptions& o, const ShrinkFound& s, const char* path, const MissedLimitTexts& texts);

// `first`: the first picture's dimensions, as displayed (0 x 0 when unknown:
// then it is not shrunk). Without the resizer the first search's answer stands.
Result<ShrinkFound> searchShrinking(const Encoding& e, Dimensions first, const ShrinkSteps& steps);

}  // namespace glimsor
