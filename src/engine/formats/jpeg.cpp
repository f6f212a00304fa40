// JPEG, compressed as JPEG by cjpeg-mod.
#include <array>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/size_search.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

constexpr std::array<std::string_view, 2> kExtensions{".jpg", ".jpeg"};

std::vector<ToolRun> runs(const CompressOptions& o, const std::string&, const RunNames& names) {
    return {{tools::kCjpeg,
             {"-optimize", "-quant-baseline", "-quality", strprintf("%d", o.JpegQuality), "-sample", "1x1",
              "-quant-table", "3", names.input},
             ToolRun::Kind::Stdout}};
}

// cjpeg-mod also reads PNG, BMP and Targa files; one of those named .jpg would
// come back as a JPEG (a PNG losing its transparency).
bool looksLikeJpeg(const InputFile& in) {
    unsigned char head[3] = {};
    auto n = readAt(in.file, 0, head, sizeof head);
    return n && *n == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// cjpeg-mod decodes a damaged JPEG with a warning and exit status 0, what it
// could not read made up (grey, or smeared from the blocks before). Its
// decoder prints only the first warning of a file, so a harmless one ("unknown
// JFIF revision") can hide the damage after it: any warning at all means the
// result may lack something the original still has.
bool decoderWarned(const std::string& toolOutput) {
    return toolOutput.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::string withoutTrailingSpace(std::string s) {
    s.erase(s.find_last_not_of(" \t\r\n") + 1);
    return s;
}

// cjpeg-mod writes one image and nothing after it; a WebP made beside the
// photo takes nothing from it.
std::optional<Error> reasonToLeave(const InputFile& in, const CompressOptions& o) {
    if (o.Format == CompressFormat::Original && jpegHasDataAfterEnd(in.file, in.stat.size))
        return leftAsIs(strprintf(kDataAfterJpeg, in.path.c_str()), Fault::dataAfterImage);
    return std::nullopt;
}

Result<WorkResult> encode(const Encoding& e) {
    if (!looksLikeJpeg(e.input)) return fail(kNotJpeg);
    auto plan = e.plan();
    if (!plan) return fail(plan.error());

    auto out = createEntry(plan->toolsFolder(), plan->workName, 0666);
    if (!out) return fail(Error::wrap(strprintf(kCreateFailed, out.error().text.c_str()), out.error()));
    const std::vector<ToolRun> lines = runs(e.options, "", {e.inputArg(), plan->workName});
    ProcessResult run = runTool(e, *plan, lines.front(), &*out);
    if (run.error) return fail(toolError(kJpegFailed, run.output, *run.error));
    if (decoderWarned(run.output))
        return fail(leftAsIs(strprintf(kDamagedJpeg, e.input.path.c_str(), withoutTrailingSpace(run.output).c_str()),
                             Fault::damagedJpeg));
    if (auto closed = closeFile(*out); !closed)
        return fail(Error::wrap(strprintf(kCloseFailed, closed.error().text.c_str()), closed.error()));
    return finishWork(std::move(*plan), kJpegFailed, run.output);
}

// Below this quality the quantiser's steps outgrow the fine detail of a photo:
// 8x8 blocks show on skin and sky, edges ring and gradients band at ordinary
// viewing size, which no upload form wants. A limit that needs less is not met.
constexpr int kLowestLimitQuality = 30;
// One trial: the same line as a plain run, at `quality`, into its own work file.
Result<int64_t> encodeAt(const Encoding& e, const WorkPlan& plan, int quality) {
    CompressOptions o = e.options;
    o.JpegQuality = quality;
    const std::string name = strprintf("q%d", quality);
    auto out = createEntry(plan.toolsFolder(), name, 0666);
    if (!out) return fail(Error::wrap(strprintf(kCreateFailed, out.error().text.c_str()), out.error()));
    ProcessResult run = runTool(e, plan, runs(o, "", {e.inputArg(), name}).front(), &*out);
    if (run.error) return fail(toolError(kJpegFailed, run.output, *run.error));
    if (decoderWarned(run.output))
        return fail(leftAsIs(strprintf(kDamagedJpeg, e.input.path.c_str(), withoutTrailingSpace(run.output).c_str())));
    if (auto closed = closeFile(*out); !closed)
        return fail(Error::wrap(strprintf(kCloseFailed, closed.error().text.c_str()), closed.error()));
    return trialSize(plan, name, kJpegFailed, run.output);
}

// The highest quality whose result, mark included, fits the limit.
Result<WorkResult> encodeToSize(const Encoding& e) {
    if (!looksLikeJpeg(e.input)) return fail(kNotJpeg);
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    const CompressOptions& o = e.options;
    const auto mark = static_cast<int64_t>(kTrailer.size());
    const LevelSearch search = limitSearch(o, kLowestLimitQuality, kJpegQualityRange.max);
    auto found = searchLevel(search, [&](const std::vector<int>& q) {
        return trialRound(q, [&](int quality) { return encodeAt(e, *plan, quality); });
    });
    if (!found) return fail(found.error());
    const char* path = e.input.path.c_str();
    const std::string size = FormatSize(found->size + mark);
    if (found->outcome == LevelFound::Outcome::TooLarge)
        return fail(strprintf(kLimitTooLarge, FormatSize(o.MaxSize).c_str(), found->level, size.c_str(), path));
    if (found->outcome == LevelFound::Outcome::TooSmall)
        return fail(strprintf(kLimitTooSmall, FormatSize(o.MinSize).c_str(), found->level, size.c_str(), path));
    auto done = finishTrial(std::move(*plan), strprintf("q%d", found->level), kJpegFailed);
    if (done) done->quality = found->level;
    return done;
}

}  // namespace

constinit const Format kJpegFormat{
    .extensions = kExtensions,
    .convertsTo = nullptr,
    .failureWording = [](const std::string&) { return kJpegFailed; },
    .outputExtension = nullptr,
    .runs = runs,
    .reasonToLeave = reasonToLeave,
    .encode = encode,
    .encodeToSize = encodeToSize,
};

}  // namespace glimsor
