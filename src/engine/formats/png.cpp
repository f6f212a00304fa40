// PNG, compressed as PNG: pngquant-mod, then two lossless passes.
#include <array>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/png_chunks.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"

namespace glimsor {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{".png"};

// The two lossless passes are a bonus: their outcome is ignored, and each
// replaces the result only when it finishes.
std::vector<ToolRun> runs(const CompressOptions& o, const std::string&, const RunNames& names) {
    return {
        {tools::kPngquant,
         {names.input, "--output=" + names.output, "--quality=" + strprintf("%d-%d", o.PngQualityMin, o.PngQualityMax),
          "-f", "--strip"}},
        {tools::kAdvpng, {"-z", "-3", names.output}, ToolRun::Kind::Optional},
        {tools::kAdvdef, {"-z", "-4", names.output}, ToolRun::Kind::Optional},
    };
}

// Every tool here reads only an animated PNG's still image, whatever it is
// encoded to.
std::optional<Error> reasonToLeave(const InputFile& in, const CompressOptions&) {
    if (isAnimatedPng(in.file)) return leftAsIs(strprintf(kAnimatedPng, in.path.c_str()), Fault::animatedPng);
    return std::nullopt;
}

// pngquant's exit status when no palette reaches the lowest quality allowed.
constexpr long long kPngquantQualityTooLow = 99;

Error withQualityFault(Error e) {
    const Error* run = e.cause.get();
    if (run && run->fault == Fault::toolFailed && run->code == kPngquantQualityTooLow) e.fault = Fault::qualityTooLow;
    return e;
}

Result<WorkResult> encode(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const std::string& work = plan->workName;
    auto output = runAll(e, *plan, runs(e.options, ".png", {e.inputArg(), work}), kPngFailed);
    if (!output) return fail(withQualityFault(output.error()));
    if (auto kept = restorePngChunks(e.input.file, plan->toolsFolder(), work); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    return finishWork(std::move(*plan), kPngFailed, *output);
}

// One trial of a size limit: the plain chain with the top of the quality
// range at `quality`, into its own file, the original's chunks put back.
Result<int64_t> encodeAt(const Encoding& e, const WorkPlan& plan, int quality) {
    CompressOptions o = e.options;
    o.PngQualityMax = quality;
    const std::string name = strprintf("q%d.png", quality);
    auto output = runAll(e, plan, runs(o, ".png", {e.inputArg(), name}), kPngFailed);
    if (!output) return fail(withQualityFault(output.error()));
    if (auto kept = restorePngChunks(e.input.file, plan.toolsFolder(), name); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    return trialSize(plan, name, kPngFailed, *output);
}

// The highest top of the quality range, from the settings' lowest quality
// (below which pngquant itself refuses a palette) up to their highest, whose
// result fits the limit.
Result<WorkResult> encodeToSize(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const CompressOptions& o = e.options;
    const auto mark = static_cast<int64_t>(kTrailer.size());
    auto found = searchLevel(limitSearch(o, o.PngQualityMin, o.PngQualityMax), [&](const std::vector<int>& q) {
        return trialRound(q, [&](int quality) { return encodeAt(e, *plan, quality); });
    });
    if (!found) return fail(found.error());
    const char* path = e.input.path.c_str();
    const std::string size = FormatSize(found->size + mark);
    // (Shrinking the picture would be the next step; until the engine can, the limit is not met.)
    if (found->outcome == LevelFound::Outcome::TooLarge)
        return fail(strprintf(kPngLimitTooLarge, FormatSize(o.MaxSize).c_str(), found->level, size.c_str(), path));
    if (found->outcome == LevelFound::Outcome::TooSmall)
        return fail(strprintf(kPngLimitTooSmall, FormatSize(o.MinSize).c_str(), found->level, size.c_str(), path));
    auto done = finishTrial(std::move(*plan), strprintf("q%d.png", found->level), kPngFailed);
    if (done) done->quality = found->level;
    return done;
}

}  // namespace

constinit const Format kPngFormat{
    .extensions = kExtensions,
    .convertsTo = nullptr,
    .failureWording = [](const std::string&) { return kPngFailed; },
    .outputExtension = nullptr,
    .runs = runs,
    .reasonToLeave = reasonToLeave,
    .encode = encode,
    .encodeToSize = encodeToSize,
};

}  // namespace glimsor
