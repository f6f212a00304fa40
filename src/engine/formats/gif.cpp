// GIF, compressed as GIF by gifsicle.
#include <array>

#include "common/strformat.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/resize_geometry.hpp"
#include "engine/tool_names.hpp"

namespace glimsor {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{".gif"};

std::vector<ToolRun> runs(const CompressOptions& o, const std::string&, const RunNames& names) {
    return {{tools::kGifsicle, {"-O5", strprintf("--lossy=%d", o.GifLossy), "-o", names.output, names.input}}};
}

// gifsicle's own resizing, which keeps every frame: to the size a fit gives
// (computed here, as the resizer computes it), or for an exact size the
// centred part of the picture cut out first and scaled to it.
std::vector<std::string> resizeArgs(const CompressOptions& o, const File& input) {
    const auto screen = imageDimensions(input, ImageKind::Gif);
    if (!hasResize(o) || !screen) return {};
    if (o.Resize == ResizeMode::Fit) {
        const Dimensions to = fitWithin(*screen, o.ResizeWidth, o.ResizeHeight, o.AllowUpscale);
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

}  // namespace

constinit const Format kGifFormat{
    .extensions = kExtensions,
    .convertsTo = nullptr,
    .failureWording = [](const std::string&) { return kGifFailed; },
    .outputExtension = nullptr,
    .runs = runs,
    .reasonToLeave = nullptr,
    .encode = encode,
    .encodeToSize = nullptr,
};

}  // namespace glimsor
