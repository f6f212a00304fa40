// The format encoders: each runs tools from the tool folder with fixed argument
// lists. The tools read the opened input and write into the run's private work
// folder (work_files.hpp); an encoder hands back the finished work file, open,
// and never touches the input or the place where the result goes.
#include <memory>
#include <optional>
#include <vector>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/image_structure.hpp"
#include "engine/orientation.hpp"
#include "engine/paths.hpp"
#include "engine/png_chunks.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"

namespace glimsor {

namespace {

// User-facing failure wordings, one per encoder; the tool's own words and the
// process error follow.
inline constexpr const char* kJpegFailed = "JPEG 压缩失败";
inline constexpr const char* kPngFailed = "pngquant 压缩失败";
inline constexpr const char* kGifFailed = "GIF 压缩失败";
inline constexpr const char* kWebpFailed = "WebP 转换失败";
inline constexpr const char* kGifWebpFailed = "GIF→WebP 转换失败";
inline constexpr const char* kNotJpeg = "JPEG 压缩失败: 不是 JPEG 文件";
inline constexpr const char* kCwebpMissing = "%s 未找到，无法转换 WebP";
inline constexpr const char* kCreateFailed = "创建输出文件失败: %s";
inline constexpr const char* kCloseFailed = "关闭输出文件失败: %s";
inline constexpr const char* kNotWhole = "结果不是完整的 %s 文件";
// Files left as they are on purpose, each naming the file.
inline constexpr const char* kAnimatedPng = "动画 PNG, 保持原样 (压缩会只留下一帧): %s";
inline constexpr const char* kDataAfterJpeg = "JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: %s";
inline constexpr const char* kDamagedJpeg = "JPEG 文件有损坏, 重新压缩会丢失数据, 保持原样: %s\n%s";

inline constexpr const char* kPngChunksFailed = "pngquant 压缩失败: 无法写回颜色和像素密度信息: %s";

Error toolError(const char* what, const std::string& output, const Error& cause) {
    return Error::wrap(strprintf("%s: %s\n%s", what, output.c_str(), cause.text.c_str()), cause);
}

// The launch description of one tool run on `in`, writing into `plan`'s work
// folder: the tool starts there, so its output names are short and relative.
ProcessSpec toolLaunch(std::string program, std::vector<std::string> args, const InputFile& in, const WorkPlan& plan) {
    ProcessSpec launch;
    launch.program = std::move(program);
    launch.args = std::move(args);
    launch.workingFolder = &plan.work.handle();
    launch.sharedFiles = {&in.file};
    launch.addressSpaceLimit = toolMemoryLimit();
    launch.cpuTimeLimit = 10 * 60;  // seconds; why this figure: beside toolMemoryLimit()
    return launch;
}

// The name under which the tools read the opened input.
std::string inputArg(const InputFile& in) { return toolPathArg(childPathOf(in.file, in.path)); }

// Takes the finished work file: it must exist and hold something. Everything
// after this works on the handle opened here.
Result<WorkResult> finishWork(WorkPlan plan, const char* what, const std::string& toolOutput) {
    if (interruptRequested()) return fail(toolError(what, toolOutput, Error::plain("interrupted")));
    auto there = statEntry(plan.work.handle(), plan.workName);
    if (there && !*there) return fail(toolError(what, toolOutput, Error::plain("no output file written")));
    auto file = openEntryForAppending(plan.work.handle(), plan.workName);
    if (!file) return fail(toolError(what, toolOutput, file.error()));
    auto st = statFile(*file);
    if (!st) return fail(toolError(what, toolOutput, st.error()));
    if (st->size == 0) return fail(toolError(what, toolOutput, Error::plain("empty output file")));
    // A tool that ran out of disk space may still end with status 0. (The
    // appending handle cannot read; the folder is private to this run.)
    const ImageKind kind = imageKindOfName(plan.target);
    auto reading = openEntryForReading(plan.work.handle(), plan.workName);
    if (!reading) return fail(toolError(what, toolOutput, reading.error()));
    if (!isWholeImage(*reading, st->size, kind))
        return fail(toolError(what, toolOutput, Error::plain(strprintf(kNotWhole, imageKindName(kind)))));
    return WorkResult{std::move(plan), std::move(*file), st->size};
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

// What the tools would lose whatever they are told: the frames of an animated
// PNG (every tool here reads only its still image), and whatever follows a
// JPEG's image (cjpeg-mod writes one image and nothing after it). Such a file is
// left as it is.
std::optional<Error> reasonToLeave(const InputFile& in, CompressFormat format) {
    const std::string ext = extensionOf(in.path);
    if (ext == ".png" && isAnimatedPng(in.file)) return leftAsIs(strprintf(kAnimatedPng, in.path.c_str()));
    // A WebP made beside the photo takes nothing from it.
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    if (jpeg && format == CompressFormat::Original && jpegHasDataAfterEnd(in.file, in.stat.size))
        return leftAsIs(strprintf(kDataAfterJpeg, in.path.c_str()));
    return std::nullopt;
}

}  // namespace

const char* failureWording(CompressFormat format, const std::string& ext) {
    if (isWebp(format)) return ext == ".gif" ? kGifWebpFailed : kWebpFailed;
    if (ext == ".png") return kPngFailed;
    if (ext == ".gif") return kGifFailed;
    return kJpegFailed;
}

Error leftAsIs(std::string text) { return Error{std::move(text), nullptr, true}; }

bool isLeftAsIs(const Error& e) { return e.declined; }

Result<WorkResult> Compressor::encode(const InputFile& input) const {
    if (auto why = reasonToLeave(input, opts_.Format)) return fail(*why);
    const std::string ext = extensionOf(input.path);
    if (ext == ".png") return compressPNG(input);
    if (ext == ".gif") return compressGIF(input);
    return compressJPEG(input);
}

Result<WorkResult> Compressor::compressJPEG(const InputFile& input) const {
    if (opts_.Format != CompressFormat::Original) return convertToWebp(input);
    if (!looksLikeJpeg(input)) return fail(kNotJpeg);
    auto plan = planWork(input, getOutputPath(input.path));
    if (!plan) return fail(plan.error());

    auto out = createEntry(plan->work.handle(), plan->workName, 0666);
    if (!out) return fail(Error::wrap(strprintf(kCreateFailed, out.error().text.c_str()), out.error()));

    ProcessSpec launch = toolLaunch(toolPath(tools::kCjpeg),
                                    {"-optimize", "-quant-baseline", "-quality", strprintf("%d", opts_.JpegQuality),
                                     "-sample", "1x1", "-quant-table", "3", inputArg(input)},
                                    input, *plan);
    launch.stdoutFile = &*out;
    ProcessResult run = runProcess(launch);
    if (run.error) return fail(toolError(kJpegFailed, run.output, *run.error));
    if (decoderWarned(run.output))
        return fail(leftAsIs(strprintf(kDamagedJpeg, input.path.c_str(), withoutTrailingSpace(run.output).c_str())));
    if (auto closed = closeFile(*out); !closed)
        return fail(Error::wrap(strprintf(kCloseFailed, closed.error().text.c_str()), closed.error()));
    return finishWork(std::move(*plan), kJpegFailed, run.output);
}

Result<WorkResult> Compressor::compressPNG(const InputFile& input) const {
    if (opts_.Format != CompressFormat::Original) return convertToWebp(input);
    auto plan = planWork(input, getOutputPath(input.path));
    if (!plan) return fail(plan.error());
    const std::string& work = plan->workName;

    ProcessResult run = runProcess(
        toolLaunch(toolPath(tools::kPngquant),
                   {inputArg(input), "--output=" + work,
                    "--quality=" + strprintf("%d-%d", opts_.PngQualityMin, opts_.PngQualityMax), "-f", "--strip"},
                   input, *plan));
    if (run.error) return fail(toolError(kPngFailed, run.output, *run.error));

    // The two lossless passes are a bonus: their outcome is ignored, and each
    // replaces the work file only when it finishes.
    runProcess(toolLaunch(toolPath(tools::kAdvpng), {"-z", "-3", work}, input, *plan));
    if (!pathMissing(toolPath(tools::kAdvdef)))
        runProcess(toolLaunch(toolPath(tools::kAdvdef), {"-z", "-4", work}, input, *plan));
    if (auto kept = restorePngChunks(input.file, plan->work.handle(), work); !kept)
        return fail(Error::wrap(strprintf(kPngChunksFailed, kept.error().text.c_str()), kept.error()));
    return finishWork(std::move(*plan), kPngFailed, run.output);
}

Result<WorkResult> Compressor::compressGIF(const InputFile& input) const {
    if (opts_.Format != CompressFormat::Original) return convertToWebp(input);
    auto plan = planWork(input, getOutputPath(input.path));
    if (!plan) return fail(plan.error());

    ProcessResult run = runProcess(toolLaunch(
        toolPath(tools::kGifsicle),
        {"-O5", strprintf("--lossy=%d", opts_.GifLossy), "-o", plan->workName, inputArg(input)}, input, *plan));
    if (run.error) return fail(toolError(kGifFailed, run.output, *run.error));
    return finishWork(std::move(*plan), kGifFailed, run.output);
}

Result<WorkResult> Compressor::convertToWebp(const InputFile& input) const {
    const std::string output = getOutputPath(input.path);
    if (extensionOf(input.path) == ".gif") return gifToWebp(input, output);
    return imageToWebp(input, output);
}

Result<WorkResult> Compressor::imageToWebp(const InputFile& input, const std::string& output) const {
    const std::string tool = toolPath(tools::kCwebp);
    if (pathMissing(tool)) return fail(strprintf(kCwebpMissing, tools::kCwebp));
    auto plan = planWork(input, output);
    if (!plan) return fail(plan.error());

    // A photo that viewers show turned is turned for real first, and its
    // colour profile goes along (a GIF has neither).
    auto jpegtran = [&](std::vector<std::string> args, const File& out) {
        ProcessSpec launch = toolLaunch(toolPath(tools::kJpegtran), std::move(args), input, *plan);
        launch.stdoutFile = &out;
        return runProcess(launch);
    };
    auto source = uprightSource(input.file, inputArg(input), plan->work.handle(), toolPath(tools::kJpegtran), jpegtran);
    if (!source) return fail(source.error());
    const bool profile = extensionOf(input.path) != ".gif";
    auto argsFor = [&](bool withProfile) {
        std::vector<std::string> args;
        if (opts_.Format == CompressFormat::WebpLossless)
            args = {"-lossless", "-z", "9"};
        else
            args = {"-q", "80"};
        if (withProfile) args.insert(args.end(), {"-metadata", "icc"});
        args.insert(args.end(), source->cropArgs.begin(), source->cropArgs.end());
        args.insert(args.end(), {source->arg, "-o", plan->workName});
        return args;
    };
    ProcessResult run = runProcess(toolLaunch(tool, argsFor(profile), input, *plan));
    if (run.error && profile && encoderRejectedMetadata(run.output))
        run = runProcess(toolLaunch(tool, argsFor(false), input, *plan));
    if (run.error) return fail(toolError(kWebpFailed, run.output, *run.error));
    return finishWork(std::move(*plan), kWebpFailed, run.output);
}

Result<WorkResult> Compressor::gifToWebp(const InputFile& input, const std::string& output) const {
    const std::string tool = toolPath(tools::kGif2webp);
    if (pathMissing(tool)) return imageToWebp(input, output);
    auto plan = planWork(input, output);
    if (!plan) return fail(plan.error());

    // This gif2webp encodes losslessly by default and refuses "-lossless".
    std::vector<std::string> args;
    if (opts_.Format == CompressFormat::WebpLossless)
        args = {"-q", "100", inputArg(input), "-o", plan->workName};
    else
        args = {"-lossy", "-q", "80", inputArg(input), "-o", plan->workName};
    ProcessResult run = runProcess(toolLaunch(tool, std::move(args), input, *plan));
    if (run.error) return fail(toolError(kGifWebpFailed, run.output, *run.error));
    return finishWork(std::move(*plan), kGifWebpFailed, run.output);
}

}  // namespace glimsor
