// JPEG, compressed as JPEG by cjpeg-mod.
#include <array>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/tool_names.hpp"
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

    auto out = createEntry(plan->work.handle(), plan->workName, 0666);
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

}  // namespace

constinit const Format kJpegFormat{
    .extensions = kExtensions,
    .convertsTo = nullptr,
    .failureWording = [](const std::string&) { return kJpegFailed; },
    .outputExtension = nullptr,
    .runs = runs,
    .reasonToLeave = reasonToLeave,
    .encode = encode,
};

}  // namespace glimsor
