#include "engine/formats/size_search.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace glimsor {

namespace {

// A search narrows by a factor of several each round; this many covers any
// range of levels and stops one whose sizes jump about.
constexpr int kMostRounds = 6;
// A result from this share of the upper bound up is near enough: a later
// round would cost a whole round of encodes for a few per cent.
constexpr double kNearEnough = 0.90;
// Where the next round aims, inside the near-enough band.
constexpr double kAim = 0.95;

using Sizes = std::map<int, int64_t>;

// Levels spread from `lowest` up, short of `highest`, whose run is the slowest.
std::vector<int> spread(int lowest, int highest, int n) {
    std::vector<int> levels;
    n = std::max(1, n);
    for (int i = 0; i < n; ++i) levels.push_back(lowest + i * (highest - lowest) / n);
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

// A run of levels from `start`, kept within [lowest, highest].
std::vector<int> runFrom(int start, const LevelSearch& s, int highest) {
    const int n = std::max(1, s.perRound);
    start = std::clamp(start, s.lowest, std::max(s.lowest, highest - n + 1));
    std::vector<int> levels;
    for (int l = start; l < start + n && l <= highest; ++l) levels.push_back(l);
    return levels;
}

// The first round: around the expected level, its neighbours on both sides
// (one below in case the estimate ran high); without one, the lowest level
// (is the range within reach at all?) and others spread above it.
std::vector<int> firstLevels(const LevelSearch& s) {
    if (s.expected > 0) return runFrom(s.expected - (s.perRound >= 3 ? 1 : 0), s, s.highest);
    return spread(s.lowest, s.highest, s.perRound);
}

double logOf(int64_t size) { return std::log(static_cast<double>(std::max<int64_t>(size, 1))); }

// The sizes grow about geometrically with the level: the level at which the
// line through two known points reaches `target`.
double levelAt(int l0, int64_t s0, int l1, int64_t s1, int64_t target) {
    const double slope = (logOf(s1) - logOf(s0)) / (l1 - l0);
    if (slope <= 0) return l1 + (l1 - l0);
    return l0 + (logOf(target) - logOf(s0)) / slope;
}

// The levels of the next round, strictly between `within` (the highest known
// within the bound) and `over` (the lowest known above it; none yet: past the
// highest), aimed at where the sizes so far place the bound.
std::vector<int> nextLevels(const Sizes& sizes, Sizes::const_iterator within, Sizes::const_iterator over,
                            const LevelSearch& s) {
    const int first = within->first + 1, last = (over == sizes.end() ? s.highest + 1 : over->first) - 1;
    std::vector<int> levels;
    if (last < first) return levels;
    if (last - first + 1 <= s.perRound) {
        for (int l = first; l <= last; ++l) levels.push_back(l);
        return levels;
    }
    const auto target = static_cast<int64_t>(static_cast<double>(s.maxSize) * kAim);
    if (over != sizes.end()) {
        // Between two known points: one just below the estimate, the rest above it.
        const double at = levelAt(within->first, within->second, over->first, over->second, target);
        const int estimate = std::clamp(static_cast<int>(std::lround(at)), first, last);
        const int start = std::clamp(estimate - 1, first, last - s.perRound + 1);
        for (int k = 0; k < s.perRound; ++k) levels.push_back(start + k);
        return levels;
    }
    // Everything fits so far: the line through the two highest points, which
    // sizes that grow faster and faster overshoot, so the levels are spread
    // from just above the highest up to that estimate. The first is the
    // highest's neighbour: where the sizes jump (an encoder that switches
    // tables between two qualities), it settles the search at once.
    int estimate = last;
    if (within != sizes.begin()) {
        const auto below = std::prev(within);
        const double at = levelAt(below->first, below->second, within->first, within->second, target);
        estimate = std::clamp(static_cast<int>(std::lround(at)), first + s.perRound - 1, last);
    }
    levels.push_back(first);
    for (int k = 1; k < s.perRound; ++k)
        levels.push_back(first + std::max(1, (estimate - first) * k / (s.perRound - 1)));
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    return levels;
}

// Every level tried so far gave too much: below them, aimed by the line
// through the two lowest when there are two, else spread from the lowest.
std::vector<int> belowEverything(const Sizes& sizes, const LevelSearch& s) {
    const int last = sizes.begin()->first - 1;
    if (sizes.size() < 2) return spread(s.lowest, last + 1, s.perRound);
    const auto a = sizes.begin(), b = std::next(a);
    const auto target = static_cast<int64_t>(static_cast<double>(s.maxSize) * kAim);
    const double at = levelAt(a->first, a->second, b->first, b->second, target);
    const int estimate = std::clamp(static_cast<int>(std::lround(at)), s.lowest, last);
    return runFrom(estimate - s.perRound + 2, s, last);
}

}  // namespace

Result<LevelFound> searchLevel(const LevelSearch& s, const ProbeRound& round) {
    Sizes sizes;
    auto probe = [&](const std::vector<int>& levels) -> Status {
        auto got = round(levels);
        if (!got) return fail(got.error());
        if (got->size() != levels.size()) return fail("size search: a round lost a result");
        for (size_t i = 0; i < levels.size(); ++i) sizes[levels[i]] = (*got)[i];
        return {};
    };
    const auto fitsMax = [&](int64_t size) { return s.maxSize <= 0 || size <= s.maxSize; };
    const auto nearEnough = [&](int64_t size) {
        return s.maxSize > 0 && !s.untilBracketed &&
               size >= static_cast<int64_t>(static_cast<double>(s.maxSize) * kNearEnough) && size >= s.minSize;
    };
    std::vector<int> levels = s.maxSize > 0 && !s.highestFirst ? firstLevels(s) : std::vector<int>{s.highest};
    for (int r = 0; r < kMostRounds && !levels.empty(); ++r) {
        if (auto st = probe(levels); !st) return fail(st.error());
        // The lowest level above the bound, and the highest within it below that.
        auto over = std::ranges::find_if(sizes, [&](const auto& p) { return !fitsMax(p.second); });
        if (over == sizes.begin() && over->first != s.lowest) {
            levels = belowEverything(sizes, s);
            continue;
        }
        if (over == sizes.begin()) return LevelFound{LevelFound::Outcome::TooLarge, over->first, over->second};
        const auto within = std::prev(over);
        if (nearEnough(within->second)) return LevelFound{LevelFound::Outcome::Fits, within->first, within->second};
        levels = nextLevels(sizes, within, over, s);
    }
    auto over = std::ranges::find_if(sizes, [&](const auto& p) { return !fitsMax(p.second); });
    if (over == sizes.begin()) return LevelFound{LevelFound::Outcome::TooLarge, over->first, over->second};
    const auto best = std::prev(over);
    const auto outcome = best->second < s.minSize ? LevelFound::Outcome::TooSmall : LevelFound::Outcome::Fits;
    return LevelFound{outcome, best->first, best->second};
}

}  // namespace glimsor
