// PNG, compressed as PNG: pngquant-mod, then two lossless passes.
#include <array>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/resizer.hpp"
#include "engine/formats/shrink_search.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/png_chunks.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"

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

// The resized picture the chain reads in place of the input.
constexpr const char* kResizedName = "resized.png";

// What the chain reads: the input, or a picture the resizer made of it, and
// its dimensions.
struct Source {
    std::string name;
    Dimensions size;
};

// With a resize the chain reads the resizer's picture; the original's colour
// and density chunks still describe it (its pixels keep their colour space)
// and are put back as for any result, then the density asked for. Alpha stays.
Result<Source> resizedSource(const Encoding& e, const WorkPlan& plan, const ResizeRequest& r, int attempt = 0) {
    if (r.mode == ResizeMode::None) {
        auto size = imageDimensions(e.input.file, ImageKind::Png);
        return Source{e.inputArg(), size.value_or(Dimensions{})};
    }
    const std::string name = attempt == 0 ? kResizedName : strprintf("resized%d.png", attempt);
    auto resized = runResizer(e, plan, r, name);
    if (!resized) return fail(resized.error());
    return Source{name, *resized};
}

Status withDensity(const Encoding& e, const WorkPlan& plan, const std::string& name) {
    if (e.options.Dpi <= 0) return {};
    if (auto st = setPngDensity(plan.toolsFolder(), name, e.options.Dpi); !st)
        return fail(Error::wrap(strprintf(kDensityFailed, st.error().text.c_str()), st.error()));
    return {};
}

Result<WorkResult> encode(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const std::string& work = plan->workName;
    auto source = resizedSource(e, *plan, resizeRequestFor(e.options));
    if (!source) return fail(source.error());
    auto output = runAll(e, *plan, runs(e.options, ".png", {source->name, work}), kPngFailed);
    if (!output) return fail(withQualityFault(output.error()));
    if (auto kept = restorePngChunks(e.input.file, plan->toolsFolder(), work); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    if (auto st = withDensity(e, *plan, work); !st) return fail(st.error());
    return finishWork(std::move(*plan), kPngFailed, *output);
}

// A trial's file: the picture of `attempt`, at `quality`.
std::string trialName(int attempt, int quality) { return strprintf("s%d-q%d.png", attempt, quality); }

// One trial of a size limit: the plain run's quantiser, with the top of its
// quality range at `quality`, and its first lossless pass, into a file of its
// own, the original's chunks put back. The last pass (zopfli), the slowest
// and the one that changes least, is left for the chosen trial: it only ever
// makes a file smaller.
constexpr size_t kTrialRuns = 2;
Result<int64_t> encodeAt(const Encoding& e, const WorkPlan& plan, const std::string& source, const std::string& name,
                         int quality) {
    CompressOptions o = e.options;
    o.PngQualityMax = quality;
    std::vector<ToolRun> lines = runs(o, ".png", {source, name});
    lines.resize(kTrialRuns);
    auto output = runAll(e, plan, lines, kPngFailed);
    if (!output) return fail(withQualityFault(output.error()));
    if (auto kept = restorePngChunks(e.input.file, plan.toolsFolder(), name); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    // The density counts too: the kept trial gets it again after its last pass.
    if (auto st = withDensity(e, plan, name); !st) return fail(st.error());
    return trialSize(plan, name, kPngFailed, *output);
}

// The chosen trial as the result: the plain run's last pass over it, then the
// original's chunks once more (the passes may drop them).
Result<WorkResult> finishChosen(const Encoding& e, WorkPlan plan, const std::string& chosen) {
    if (auto r = renameEntry(plan.toolsFolder(), chosen, plan.toolsFolder(), plan.workName); !r)
        return fail(Error::wrap(strprintf(kCreateFailed, r.error().text.c_str()), r.error()));
    std::vector<ToolRun> passes = runs(e.options, ".png", {e.inputArg(), plan.workName});
    passes.erase(passes.begin(), passes.begin() + kTrialRuns);
    if (auto output = runAll(e, plan, passes, kPngFailed); !output) return fail(output.error());
    if (auto kept = restorePngChunks(e.input.file, plan.toolsFolder(), plan.workName); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    if (auto st = withDensity(e, plan, plan.workName); !st) return fail(st.error());
    return finishWork(std::move(plan), kPngFailed, "");
}

// Why no trial could be kept.
constexpr MissedLimitTexts kPngLimitMissed{kPngLimitTooLargeExact, kPngLimitTooLarge, kPngLimitTooSmall};

// The highest top of the quality range, from the settings' lowest quality
// (below which pngquant itself refuses a palette) up to their highest, whose
// result fits the limit; when even the lowest is too large, the same search
// on a smaller picture, unless the dimensions are fixed.
Result<WorkResult> encodeToSize(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const CompressOptions& o = e.options;
    auto source = resizedSource(e, *plan, resizeRequestFor(o));
    if (!source) return fail(source.error());
    LevelSearch search = limitSearch(o, o.PngQualityMin, o.PngQualityMax);
    search.highestFirst = true;
    const ShrinkSteps steps{
        .search =
            [&](int attempt) {
                return searchLevel(search, [&](const std::vector<int>& q) {
                    return trialRound(q, [&](int quality) {
                        return encodeAt(e, *plan, source->name, trialName(attempt, quality), quality);
                    });
                });
            },
        .shrink = [&](const ResizeRequest& smaller, int attempt) -> Result<Dimensions> {
            auto shrunk = resizedSource(e, *plan, smaller, attempt);
            if (!shrunk) return fail(shrunk.error());
            source = std::move(shrunk);
            return source->size;
        },
    };
    auto found = searchShrinking(e, source->size, steps);
    if (!found) return fail(found.error());
    if (found->found.outcome != LevelFound::Outcome::Fits)
        return fail(limitMissed(e.options, *found, e.input.path.c_str(), kPngLimitMissed));
    auto done = finishChosen(e, std::move(*plan), trialName(found->attempt, found->found.level));
    if (done) {
        done->quality = found->found.level;
        done->note = found->note;
    }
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
