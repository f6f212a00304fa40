#include "engine/formats/size_search.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace glimsor {

namespace {

// A search narrows by a factor of several each round; this many covers any
// range of levels and stops one whose sizes jump about.
constexpr int kMostRounds = 6;

// The first round: the lowest level (is the range within reach at all?) and
// others spread above it, short of the highest, whose run is the slowest.
std::vector<int> firstLevels(const LevelSearch& s) {
    std::vector<int> levels;
    const int n = std::max(1, s.perRound);
    for (int i = 0; i < n; ++i) levels.push_back(s.lowest + i * (s.highest - s.lowest) / n);
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

}  // namespace

std::vector<int> nextLevels(int fits, int64_t fitsSize, int tooLarge, std::optional<int64_t> tooLargeSize,
                            int64_t maxSize, int perRound) {
    const int first = fits + 1, last = tooLarge - 1;
    const int count = last - first + 1;
    std::vector<int> levels;
    if (count <= 0) return levels;
    if (count <= perRound) {
        for (int l = first; l <= last; ++l) levels.push_back(l);
        return levels;
    }
    if (!tooLargeSize) {
        // Everything tried fits: spread up to the highest.
        for (int k = 1; k <= perRound; ++k) levels.push_back(fits + k * (last - fits) / perRound);
        return levels;
    }
    // Sizes grow about exponentially with the level between two known points.
    const double span = std::log(static_cast<double>(*tooLargeSize)) - std::log(static_cast<double>(fitsSize));
    const double part =
        span > 0 ? (std::log(static_cast<double>(maxSize)) - std::log(static_cast<double>(fitsSize))) / span : 0.5;
    const int estimate = fits + static_cast<int>(std::lround(part * (tooLarge - fits)));
    // Around the estimate, one below it and the rest above, kept inside the gap.
    int start = std::clamp(estimate - 1, first, last - perRound + 1);
    for (int k = 0; k < perRound; ++k) levels.push_back(start + k);
    return levels;
}

Result<LevelFound> searchLevel(const LevelSearch& s, const ProbeRound& round) {
    std::map<int, int64_t> sizes;
    auto probe = [&](const std::vector<int>& levels) -> Status {
        auto got = round(levels);
        if (!got) return fail(got.error());
        if (got->size() != levels.size()) return fail("size search: a round lost a result");
        for (size_t i = 0; i < levels.size() && i < got->size(); ++i) sizes[levels[i]] = (*got)[i];
        return {};
    };
    const auto fitsMax = [&](int64_t size) { return s.maxSize <= 0 || size <= s.maxSize; };
    std::vector<int> levels = s.maxSize > 0 ? firstLevels(s) : std::vector<int>{s.highest};
    for (int r = 0; r < kMostRounds && !levels.empty(); ++r) {
        if (auto st = probe(levels); !st) return fail(st.error());
        // The lowest level above the bound, and the highest within it below that.
        auto over = std::ranges::find_if(sizes, [&](const auto& p) { return !fitsMax(p.second); });
        if (over == sizes.begin()) return LevelFound{LevelFound::Outcome::TooLarge, over->first, over->second};
        const auto within = std::prev(over);
        const int upper = over == sizes.end() ? s.highest + 1 : over->first;
        const auto upperSize = over == sizes.end() ? std::nullopt : std::optional<int64_t>(over->second);
        levels = nextLevels(within->first, within->second, upper, upperSize, s.maxSize, s.perRound);
    }
    auto over = std::ranges::find_if(sizes, [&](const auto& p) { return !fitsMax(p.second); });
    const auto best = std::prev(over);
    const auto outcome = best->second < s.minSize ? LevelFound::Outcome::TooSmall : LevelFound::Outcome::Fits;
    return LevelFound{outcome, best->first, best->second};
}

}  // namespace glimsor
