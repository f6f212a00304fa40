#pragma once
// The search for the level of one encoder setting (a JPEG quality, say) whose
// result fits a size range. Each round tries several levels at once, one tool
// run per processor, so that the search costs the wall time of a few runs; it
// ends once a result lands within 90-100 % of the largest size (when the
// smallest allows), or when the highest level that fits is known.
#include <cstdint>
#include <functional>
#include <vector>

#include "common/error.hpp"

namespace glimsor {

// Results grow with the level (the caller maps its setting onto that).
struct LevelSearch {
    int lowest = 1;
    int highest = 100;
    int64_t maxSize = 0;  // whole result; 0 for no upper bound
    int64_t minSize = 0;  // 0 for no lower bound
    int perRound = 4;
    // The highest level is tried alone first: for a setting whose sizes level
    // off (a quantiser's palette) it often fits, and then the search costs one
    // run; a tool that uses every processor itself gains little from company.
    bool highestFirst = false;
    // The level an estimate (a quick part of the picture, say) puts highest
    // within the bound; the first round is aimed around it. 0 for none.
    int expected = 0;
    // Ends only once the highest level within the bound is known, however far
    // below the bound its result lies (for an estimate, whose runs are cheap).
    bool untilBracketed = false;
};

// The sizes of the results at these levels, in the same order; any error ends the search.
using ProbeRound = std::function<Result<std::vector<int64_t>>(const std::vector<int>& levels)>;

struct LevelFound {
    enum class Outcome { Fits, TooLarge, TooSmall };
    Outcome outcome = Outcome::Fits;
    // Fits: a level whose result is near enough the upper bound, or else the
    // highest within it; TooSmall: that highest; TooLarge: the lowest.
    int level = 0;
    int64_t size = 0;
};

Result<LevelFound> searchLevel(const LevelSearch& s, const ProbeRound& round);

}  // namespace glimsor
