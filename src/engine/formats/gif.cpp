// GIF, compressed as GIF by gifsicle.
#include <array>

#include "common/strformat.hpp"
#include "engine/formats/format.hpp"
#include "engine/messages.hpp"
#include "engine/tool_names.hpp"

namespace glimsor {

namespace {

constexpr std::array<std::string_view, 1> kExtensions{".gif"};

std::vector<ToolRun> runs(const CompressOptions& o, const std::string&, const RunNames& names) {
    return {{tools::kGifsicle, {"-O5", strprintf("--lossy=%d", o.GifLossy), "-o", names.output, names.input}}};
}

Result<WorkResult> encode(const Encoding& e) {
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    auto output = runAll(e, *plan, runs(e.options, ".gif", {e.inputArg(), plan->workName}), kGifFailed);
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
