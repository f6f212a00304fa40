// GIF, compressed as GIF by gifsicle.
#include <algorithm>
#include <array>

#include "common/strformat.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/resize_geometry.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"

namespace glimsor {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{".gif"};

// What a size limit may change of the plain line: its lossiness, the number of
// colours (0 keeps them) and the scale in per cent (0 keeps the size).
struct GifSetting {
    int lossy = 0;
    int colours = 0;
    int scalePercent = 0;
};

std::vector<std::string> gifArgs(const GifSetting& s, const RunNames& names) {
    std::vector<std::string> args{"-O5", strprintf("--lossy=%d", s.lossy)};
    if (s.colours > 0) args.push_back(strprintf("--colors=%d", s.colours));
    if (s.scalePercent > 0) args.push_back(strprintf("--scale=%d.%02d", s.scalePercent / 100, s.scalePercent % 100));
    args.insert(args.end(), {"-o", names.output, names.input});
    return args;
}

std::vector<ToolRun> runs(const CompressOptions& o, const std::string&, const RunNames& names) {
    return {{tools::kGifsicle, gifArgs({o.GifLossy}, names)}};
}

// gifsicle's own resizing, which keeps every frame: to the size a fit gives
// (computed here, as the resizer computes it), or for an exact size the
// centred part of the picture cut out first and scaled to it. A fit that a
// size limit shrinks further is `percent` of that size.
std::vector<std::string> resizeArgs(const CompressOptions& o, const File& input, int percent = 0) {
    const auto screen = imageDimensions(input, ImageKind::Gif);
    if (!hasResize(o) || !screen) return {};
    if (o.Resize == ResizeMode::Fit) {
        Dimensions to = fitWithin(*screen, o.ResizeWidth, o.ResizeHeight, o.AllowUpscale);
        if (percent > 0) to = {std::max(1, to.width * percent / 100), std::max(1, to.height * percent / 100)};
        if (to == *screen) return {};
        return {"--resize", strprintf("%dx%d", to.width, to.height)};
    }
    const Area keep = coverArea(*screen, o.ResizeWidth, o.ResizeHeight);
    return {"--crop", strprintf("%d,%d+%dx%d", keep.x, keep.y, keep.width, keep.height), "--resize",
            strprintf("%dx%d", o.ResizeWidth, o.ResizeHeight)};
}

Result<WorkResult> encode(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    std::vector<ToolRun> lines = runs(e.options, ".gif", {e.inputArg(), plan->workName});
    // Before the input: gifsicle applies a crop to the input that follows it.
    const auto resize = resizeArgs(e.options, e.input.file);
    lines.front().args.insert(lines.front().args.begin() + 2, resize.begin(), resize.end());
    auto output = runAll(e, *plan, lines, kGifFailed);
    if (!output) return fail(output.error());
    return finishWork(std::move(*plan), kGifFailed, *output);
}

// Below this many colours a GIF's gradients turn into bands and its faces into
// flat patches; with the most lossiness as well, that is as far as a limit goes
// before the picture is shrunk instead.
constexpr int kFewestColours = 32;
// The smallest a limit shrinks a GIF to, in per cent of its width and height.
constexpr int kSmallestScalePercent = 10;

// The settings a limit tries, the smallest result first: the fewest colours at
// the most lossiness, then more colours, then all of them with less and less
// lossiness down to the settings' own.
std::vector<GifSetting> settingsLadder(const CompressOptions& o) {
    const int most = std::max(kGifLossyRange.max, o.GifLossy);
    std::vector<GifSetting> ladder;
    for (const int colours : {kFewestColours, 48, 64, 96, 128, 192}) ladder.push_back({most, colours});
    for (int lossy = most; lossy > o.GifLossy; lossy -= 10) ladder.push_back({lossy});
    ladder.push_back({o.GifLossy});
    return ladder;
}

// An animation keeps every frame; only exact dimensions forbid shrinking.
bool mayShrink(const CompressOptions& o) { return o.Resize != ResizeMode::Exact; }

Result<int64_t> encodeAt(const Encoding& e, const WorkPlan& plan, GifSetting s, const std::string& name) {
    const auto resize = resizeArgs(e.options, e.input.file, s.scalePercent);
    // With a resize the scale is part of its size.
    if (hasResize(e.options)) s.scalePercent = 0;
    std::vector<std::string> args = gifArgs(s, {e.inputArg(), name});
    args.insert(args.begin() + 2, resize.begin(), resize.end());
    auto output = runAll(e, plan, {{tools::kGifsicle, std::move(args)}}, kGifFailed);
    if (!output) return fail(output.error());
    return trialSize(plan, name, kGifFailed, *output);
}

struct GifSearch {
    Result<LevelFound> found;
    std::string name;  // of the trial found
    int scalePercent = 0;
};

// First the settings of the ladder; when even its smallest result is too
// large, the settings' own line at a smaller scale, which keeps the animation.
GifSearch searchGif(const Encoding& e, const WorkPlan& plan) {
    const CompressOptions& o = e.options;
    const std::vector<GifSetting> ladder = settingsLadder(o);
    auto byLadder = [&](int level) {
        return encodeAt(e, plan, ladder[static_cast<size_t>(level)], strprintf("s%d.gif", level));
    };
    auto found = searchLevel(limitSearch(o, 0, static_cast<int>(ladder.size()) - 1),
                             [&](const std::vector<int>& l) { return trialRound(l, byLadder); });
    if (!found || found->outcome != LevelFound::Outcome::TooLarge || !mayShrink(o)) {
        std::string name = found ? strprintf("s%d.gif", found->level) : "";
        return {std::move(found), std::move(name)};
    }
    auto byScale = [&](int percent) {
        return encodeAt(e, plan, {o.GifLossy, 0, percent}, strprintf("p%d.gif", percent));
    };
    auto scaled = searchLevel(limitSearch(o, kSmallestScalePercent, 99),
                              [&](const std::vector<int>& l) { return trialRound(l, byScale); });
    const int percent = scaled ? scaled->level : 0;
    return {std::move(scaled), strprintf("p%d.gif", percent), percent};
}

// The best-looking result that fits the limit.
Result<WorkResult> encodeToSize(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const CompressOptions& o = e.options;
    GifSearch search = searchGif(e, *plan);
    if (!search.found) return fail(search.found.error());
    const LevelFound& found = *search.found;
    const char* path = e.input.path.c_str();
    const std::string size = FormatSize(found.size + static_cast<int64_t>(kTrailer.size()));
    const std::string max = FormatSize(o.MaxSize);
    if (found.outcome == LevelFound::Outcome::TooLarge && search.scalePercent > 0)
        return fail(strprintf(kGifScaledTooLarge, max.c_str(), found.level, size.c_str(), path));
    if (found.outcome == LevelFound::Outcome::TooLarge)
        return fail(strprintf(kGifLimitTooLarge, max.c_str(), kFewestColours, settingsLadder(o).front().lossy,
                              size.c_str(), path));
    if (found.outcome == LevelFound::Outcome::TooSmall)
        return fail(strprintf(kGifLimitTooSmall, FormatSize(o.MinSize).c_str(), size.c_str(), path));
    auto done = finishTrial(std::move(*plan), search.name, kGifFailed);
    if (done && search.scalePercent > 0) done->note = strprintf(kShrunkToFit, done->width, done->height);
    return done;
}

}  // namespace

constinit const Format kGifFormat{
    .extensions = kExtensions,
    .convertsTo = nullptr,
    .failureWording = [](const std::string&) { return kGifFailed; },
    .outputExtension = nullptr,
    .runs = runs,
    .reasonToLeave = nullptr,
    .encode = encode,
    .encodeToSize = encodeToSize,
};

}  // namespace glimsor
