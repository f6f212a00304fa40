#include "engine/formats/shrink_search.hpp"

#include <algorithm>
#include <cmath>

#include "common/strformat.hpp"
#include "engine/format_size.hpp"
#include "engine/messages.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

// Smaller pictures tried when the lowest level is still too large; each is
// aimed below the limit, so one is nearly always enough.
constexpr int kMostShrinks = 3;

// A picture small enough that the lowest level fits, aimed a little below
// the limit (sizes grow about with the pixel count).
std::optional<ResizeRequest> smallerPicture(Dimensions now, int64_t room, int64_t sizeAtFloor) {
    if (now.width <= 0 || now.height <= 0 || sizeAtFloor <= 0) return std::nullopt;
    const double scale = std::min(0.9, 0.85 * std::sqrt(static_cast<double>(room) / sizeAtFloor));
    ResizeRequest r;
    r.mode = ResizeMode::Fit;
    r.width = std::max(1, static_cast<int>(now.width * scale));
    r.height = std::max(1, static_cast<int>(now.height * scale));
    if (r.width < 16 && r.height < 16) return std::nullopt;
    return r;
}

bool tooLarge(const Result<LevelFound>& found) { return found && found->outcome == LevelFound::Outcome::TooLarge; }

// A picture made smaller whose best result still falls short of 90 % of the
// limit (a quantiser's sizes hardly grow with its quality, so the quality
// cannot make up for pixels taken away) is made once more, as much larger as
// its size says, aimed at 95 % and kept below the one that was too large.
std::optional<ResizeRequest> largerPicture(Dimensions now, Dimensions tooLargeAt, int64_t room, int64_t size) {
    if (size <= 0 || static_cast<double>(size) >= 0.9 * static_cast<double>(room)) return std::nullopt;
    const double wanted = std::sqrt(0.95 * static_cast<double>(room) / static_cast<double>(size));
    const double below = 0.98 * static_cast<double>(tooLargeAt.width) / now.width;
    const double scale = std::min(wanted, below);
    ResizeRequest r;
    r.mode = ResizeMode::Fit;
    r.width = static_cast<int>(now.width * scale);
    r.height = static_cast<int>(now.height * scale);
    if (r.width <= now.width || r.height <= now.height) return std::nullopt;
    return r;
}

// `out` once more on a larger picture when its result fell well short of the
// limit; the larger one only if it fits too, else `out` as it was (its
// trials are named by their attempt and stay where they are).
Result<ShrinkFound> largerIfItFits(const ShrinkSteps& steps, ShrinkFound out, Dimensions tooLargeAt, int64_t room,
                                   int attempt) {
    const auto larger = largerPicture(out.size, tooLargeAt, room, out.found.size);
    if (!larger) return out;
    auto grown = steps.shrink(*larger, attempt);
    if (!grown) return fail(grown.error());
    auto found = steps.search(attempt);
    if (!found) return fail(found.error());
    if (found->outcome != LevelFound::Outcome::Fits || found->size <= out.found.size) return out;
    out.found = *found;
    out.attempt = attempt;
    out.size = *grown;
    out.note = strprintf(kShrunkToFit, out.size.width, out.size.height);
    return out;
}

}  // namespace

Result<ShrinkFound> searchShrinking(const Encoding& e, Dimensions first, const ShrinkSteps& steps) {
    const CompressOptions& o = e.options;
    const auto room = o.MaxSize - static_cast<int64_t>(kTrailer.size());
    auto found = steps.search(0);
    ShrinkFound out;
    out.size = first;
    Dimensions tooLargeAt = first;
    int next = 1;
    for (; tooLarge(found) && o.Resize != ResizeMode::Exact && next <= kMostShrinks; ++next) {
        const auto smaller = smallerPicture(out.size, room, found->size);
        if (!smaller) break;
        tooLargeAt = out.size;
        auto shrunk = steps.shrink(*smaller, next);
        // Without the resizer the limit is out of reach, as the row then says.
        if (!shrunk && pathMissing(e.toolPath(tools::kResizer))) break;
        if (!shrunk) return fail(shrunk.error());
        out.size = *shrunk;
        out.attempt = next;
        found = steps.search(next);
        out.note = strprintf(kShrunkToFit, out.size.width, out.size.height);
    }
    if (!found) return fail(found.error());
    out.found = *found;
    if (out.attempt > 0 && found->outcome == LevelFound::Outcome::Fits)
        return largerIfItFits(steps, out, tooLargeAt, room, next);
    return out;
}

Error limitMissed(const CompressOptions& o, const ShrinkFound& s, const char* path, const MissedLimitTexts& texts) {
    const LevelFound& found = s.found;
    const std::string size = FormatSize(found.size + static_cast<int64_t>(kTrailer.size()));
    if (found.outcome == LevelFound::Outcome::TooLarge && o.Resize == ResizeMode::Exact)
        return Error::plain(strprintf(texts.tooLargeExact, FormatSize(o.MaxSize).c_str(), s.size.width, s.size.height,
                                      found.level, size.c_str(), path));
    if (found.outcome == LevelFound::Outcome::TooLarge)
        return Error::plain(strprintf(texts.tooLarge, FormatSize(o.MaxSize).c_str(), found.level, size.c_str(), path));
    return Error::plain(strprintf(texts.tooSmall, FormatSize(o.MinSize).c_str(), found.level, size.c_str(), path));
}

}  // namespace glimsor
