#include "engine/formats/jpeg_estimate.hpp"

#include <algorithm>
#include <cmath>

#include "common/strformat.hpp"
#include "engine/formats/resizer.hpp"
#include "engine/formats/size_search.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

// Below this many pixels the whole picture is quick enough to search.
constexpr int64_t kEstimatedFrom = 2'000'000;
constexpr int64_t kBandsPixels = 400'000;  // about how much of it is encoded
constexpr int kMostBandsApart = 32;
constexpr const char* kBandsPicture = "estimate.ppm";

// The size the whole picture would have at the quality of the trial `name`
// of its bands: the coded data scaled by the rows; the tables (and profile
// and metadata) do not grow with them, nor do the segments copied.
Result<int64_t> scaledUp(const WorkPlan& plan, const std::string& name, int64_t size, double rows, int64_t copied) {
    auto trial = openEntryForReading(plan.toolsFolder(), name);
    if (!trial) return fail(trial.error());
    const int64_t tables = std::min(jpegSegmentBytes(*trial).value_or(0), size);
    return std::llround(static_cast<double>(size - tables) * rows) + tables + copied;
}

}  // namespace

int expectedJpegQuality(const Encoding& e, const WorkPlan& plan, const EstimatedPicture& whole,
                        const BandsEncoder& encodeAt) {
    const int64_t pixels = int64_t{whole.size.width} * whole.size.height;
    if (e.options.MaxSize <= 0 || pixels < kEstimatedFrom) return 0;
    ResizeRequest r;
    r.bands = static_cast<int>(std::clamp<int64_t>(pixels / kBandsPixels, 2, kMostBandsApart));
    auto bands = runResizer(e, plan, r, kBandsPicture, whole.picture);
    if (!bands || bands->height <= 0) return 0;
    const double rows = static_cast<double>(whole.size.height) / bands->height;
    LevelSearch search = limitSearch(e.options, kLowestLimitJpegQuality, kJpegQualityRange.max);
    search.untilBracketed = true;
    search.perRound *= 2;  // runs this short take more levels a round to fewer rounds
    auto found = searchLevel(search, [&](const std::vector<int>& levels) {
        return trialRound(levels, [&](int quality) -> Result<int64_t> {
            const std::string name = strprintf("estimate-q%d", quality);
            auto size = encodeAt(kBandsPicture, quality, name);
            if (!size) return size;
            return scaledUp(plan, name, *size, rows, whole.copied);
        });
    });
    return found ? found->level : 0;
}

}  // namespace glimsor
