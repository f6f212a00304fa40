#pragma once
// The search for the level of one encoder setting (a JPEG quality, say) whose
// result fits a size range. Each round tries several levels at once, one tool
// run per processor, so that the search costs the wall time of a few runs.
#include <cstdint>
#include <functional>
#include <optional>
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
};

// The sizes of the results at these levels, in the same order; any error ends the search.
using ProbeRound = std::function<Result<std::vector<int64_t>>(const std::vector<int>& levels)>;

struct LevelFound {
    enum class Outcome { Fits, TooLarge, TooSmall };
    Outcome outcome = Outcome::Fits;
    // Fits and TooSmall: the highest level within the upper bound; TooLarge: the lowest.
    int level = 0;
    int64_t size = 0;
};

Result<LevelFound> searchLevel(const LevelSearch& s, const ProbeRound& round);

// The levels of the next round: up to `perRound` strictly between `fits`
// (known within the bound) and `tooLarge` (known above it), gathered near
// where the sizes so far place the bound. Empty when the two are neighbours.
std::vector<int> nextLevels(int fits, int64_t fitsSize, int tooLarge, std::optional<int64_t> tooLargeSize,
                            int64_t maxSize, int perRound);

}  // namespace glimsor
