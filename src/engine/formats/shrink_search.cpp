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

}  // namespace

Result<ShrinkFound> searchShrinking(const Encoding& e, Dimensions first, const ShrinkSteps& steps) {
    const CompressOptions& o = e.options;
    const auto room = o.MaxSize - static_cast<int64_t>(kTrailer.size());
    auto found = steps.search(0);
    ShrinkFound out;
    out.size = first;
    for (int next = 1; tooLarge(found) && o.Resize != ResizeMode::Exact && next <= kMostShrinks; ++next) {
        const auto smaller = smallerPicture(out.size, room, found->size);
        if (!smaller) break;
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
