// PNG, compressed as PNG: pngquant-mod, then two lossless passes.
#include <array>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/resizer.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/png_chunks.hpp"
#include "engine/tool_names.hpp"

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

// With a resize the chain reads the resizer's picture; the original's colour
// and density chunks still describe it (its pixels keep their colour space)
// and are put back as for any result, then the density asked for.
Result<WorkResult> encode(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const std::string& work = plan->workName;
    std::string source = e.inputArg();
    if (hasResize(e.options)) {
        auto resized = runResizer(e, *plan, resizeRequestFor(e.options), kResizedName);
        if (!resized) return fail(resized.error());
        source = kResizedName;
    }
    auto output = runAll(e, *plan, runs(e.options, ".png", {source, work}), kPngFailed);
    if (!output) return fail(withQualityFault(output.error()));
    if (auto kept = restorePngChunks(e.input.file, plan->toolsFolder(), work); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    if (e.options.Dpi > 0) {
        if (auto st = setPngDensity(plan->toolsFolder(), work, e.options.Dpi); !st)
            return fail(Error::wrap(strprintf(kDensityFailed, st.error().text.c_str()), st.error()));
    }
    return finishWork(std::move(*plan), kPngFailed, *output);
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
    .encodeToSize = nullptr,
};

}  // namespace glimsor
