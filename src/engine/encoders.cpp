// The format encoders: each runs tools from the tool folder with fixed argument
// lists. A tool always writes a work file next to where the result goes; only a
// complete, non-empty work file is renamed into place, so a failed or stopped run
// never leaves a partial file under a real name and never touches the input.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/orientation.hpp"
#include "engine/paths.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"

namespace glimsor {

namespace {

// Where one encoder run writes and where its result ends up.
struct WorkPlan {
    std::string target;  // the input itself (replace in place) or the output path
    std::string work;    // the file the tool writes
    bool replacesInput = false;
};

WorkPlan planWork(const std::string& input, const std::string& output, const char* suffix) {
    WorkPlan p;
    p.replacesInput = sameFile(output, input);
    p.target = p.replacesInput ? input : output;
    p.work = p.target + suffix;
    return p;
}

// Removes the work file, and whatever temporary files a stopped tool left
// beside it (tools write "<work>.tmp..." and rename on success).
class WorkFileGuard {
public:
    explicit WorkFileGuard(const WorkPlan& plan) : plan_(plan) {}
    WorkFileGuard(const WorkFileGuard&) = delete;
    WorkFileGuard& operator=(const WorkFileGuard&) = delete;
    ~WorkFileGuard() {
        if (committed_) return;
        removeQuietly(plan_.work);
        removeToolLeftovers();
    }
    void commit() { committed_ = true; }

private:
    void removeToolLeftovers() const {
        const std::string dir = dirName(plan_.work);
        const std::string prefix = baseName(plan_.work) + ".tmp";
        DIR* d = ::opendir(dir.c_str());
        if (!d) return;
        std::vector<std::string> doomed;
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) doomed.push_back(joinPath(dir, e->d_name));
        }
        ::closedir(d);
        for (const auto& f : doomed) removeQuietly(f);
    }

    const WorkPlan& plan_;
    bool committed_ = false;
};

Error toolError(const char* what, const std::string& output, const Error& cause) {
    return Error::wrap(strprintf("%s: %s\n%s", what, output.c_str(), cause.text.c_str()), cause);
}

// Checks the finished work file and moves it into place. A result that replaces
// the input takes the input's permission bits and owner and is flushed to disk
// before the rename, so a crash can never leave an empty file where a photo was.
Status commitWork(const WorkPlan& plan, const std::string& input, const char* what, const std::string& toolOutput,
                  WorkFileGuard& guard) {
    if (interruptRequested()) return fail(toolError(what, toolOutput, Error::plain("interrupted")));
    struct stat ws{};
    if (::stat(plan.work.c_str(), &ws) != 0) return fail(toolError(what, toolOutput, Error::plain("no output file written")));
    if (ws.st_size == 0) return fail(toolError(what, toolOutput, Error::plain("empty output file")));

    if (plan.replacesInput) {
        auto in = statPath(input);
        auto fd = openFile(plan.work, O_RDONLY);
        if (!fd) return fail(Error::wrap(strprintf("替换原文件失败: %s", fd.error().text.c_str()), fd.error()));
        if (in) {
            if (auto st = adoptModeOwnerAndSync(fd->get(), *in); !st)
                return fail(Error::wrap(strprintf("替换原文件失败: %s", st.error().text.c_str()), st.error()));
        }
    }
    if (auto r = renamePath(plan.work, plan.target); !r) {
        const char* fmt = plan.replacesInput ? "替换原文件失败: %s" : "写入输出文件失败: %s";
        return fail(Error::wrap(strprintf(fmt, r.error().text.c_str()), r.error()));
    }
    guard.commit();
    return {};
}

ProcessSpec toolRun(std::string program, std::vector<std::string> args) {
    ProcessSpec launch;
    launch.program = std::move(program);
    launch.args = std::move(args);
    launch.addressSpaceLimit = toolMemoryLimit();
    launch.cpuTimeLimit = 10 * 60;  // seconds; why this figure: beside toolMemoryLimit()
    return launch;
}

// cjpeg-mod also reads PNG, BMP and Targa files; one of those named .jpg would
// come back as a JPEG (a PNG losing its transparency).
// A file that cannot be read is left to the tool, which names the problem.
bool looksLikeJpeg(const std::string& path) {
    auto fd = openFile(path, O_RDONLY);
    if (!fd) return true;
    unsigned char head[3] = {};
    return ::read(fd->get(), head, sizeof head) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// cjpeg-mod reads a cut-off JPEG with only a warning and exit status 0, the
// missing part grey; such a result must not take the original's place.
bool inputWasCutOff(const std::string& toolOutput) {
    return toolOutput.find("Premature end of JPEG file") != std::string::npos;
}

bool toolMissing(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

Result<std::string> Compressor::compressJPEG(const std::string& input) const {
    if (opts_.Format != CompressFormat::Original) return convertToWebp(input);
    if (!looksLikeJpeg(input)) return fail("JPEG 压缩失败: 不是 JPEG 文件");
    const WorkPlan plan = planWork(input, getOutputPath(input), ".tmp");
    WorkFileGuard guard(plan);

    auto out = openFile(plan.work, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!out) return fail(Error::wrap(strprintf("创建输出文件失败: %s", out.error().text.c_str()), out.error()));

    ProcessSpec launch = toolRun(toolPath(tools::kCjpeg),
                               {"-optimize", "-quant-baseline", "-quality", strprintf("%d", opts_.JpegQuality), "-sample",
                                "1x1", "-quant-table", "3", toolPathArg(input)});
    launch.stdoutFd = out->get();
    ProcessResult run = runProcess(launch);
    if (run.error) return fail(toolError("JPEG 压缩失败", run.output, *run.error));
    if (inputWasCutOff(run.output)) return fail(toolError("JPEG 压缩失败", run.output, Error::plain("incomplete input")));
    if (::close(out->release()) != 0) {
        Error e = Error::plain(strprintf("close: %s", std::strerror(errno)));
        return fail(Error::wrap("关闭输出文件失败: " + e.text, e));
    }
    if (auto st = commitWork(plan, input, "JPEG 压缩失败", run.output, guard); !st) return fail(st.error());
    return plan.target;
}

Result<std::string> Compressor::compressPNG(const std::string& input) const {
    if (opts_.Format != CompressFormat::Original) return convertToWebp(input);
    const WorkPlan plan = planWork(input, getOutputPath(input), ".pngquant.tmp");
    WorkFileGuard guard(plan);

    ProcessResult run = runProcess(toolRun(
        toolPath(tools::kPngquant), {toolPathArg(input), "--output=" + plan.work,
                                     "--quality=" + strprintf("%d-%d", opts_.PngQualityMin, opts_.PngQualityMax), "-f",
                                     "--strip"}));
    if (run.error) return fail(toolError("pngquant 压缩失败", run.output, *run.error));

    // The two lossless passes are a bonus: their outcome is ignored, and each
    // replaces the work file only when it finishes.
    runProcess(toolRun(toolPath(tools::kAdvpng), {"-z", "-3", toolPathArg(plan.work)}));
    if (!toolMissing(toolPath(tools::kAdvdef)))
        runProcess(toolRun(toolPath(tools::kAdvdef), {"-z", "-4", toolPathArg(plan.work)}));

    if (auto st = commitWork(plan, input, "pngquant 压缩失败", run.output, guard); !st) return fail(st.error());
    return plan.target;
}

Result<std::string> Compressor::compressGIF(const std::string& input) const {
    if (opts_.Format != CompressFormat::Original) return convertToWebp(input);
    const WorkPlan plan = planWork(input, getOutputPath(input), ".gifsicle.tmp");
    WorkFileGuard guard(plan);

    ProcessResult run = runProcess(toolRun(
        toolPath(tools::kGifsicle),
        {"-O5", strprintf("--lossy=%d", opts_.GifLossy), "-o", toolPathArg(plan.work), toolPathArg(input)}));
    if (run.error) return fail(toolError("GIF 压缩失败", run.output, *run.error));
    if (auto st = commitWork(plan, input, "GIF 压缩失败", run.output, guard); !st) return fail(st.error());
    return plan.target;
}

Result<std::string> Compressor::convertToWebp(const std::string& input) const {
    const std::string output = getOutputPath(input);
    if (extensionOf(input) == ".gif") return gifToWebp(input, output);
    return imageToWebp(input, output);
}

Result<std::string> Compressor::imageToWebp(const std::string& input, const std::string& output) const {
    const std::string tool = toolPath(tools::kCwebp);
    if (toolMissing(tool)) return fail(strprintf("%s 未找到，无法转换 WebP", tools::kCwebp));
    const WorkPlan plan = planWork(input, output, ".tmp");
    WorkFileGuard guard(plan);

    // A photo that viewers show turned is turned for real first, and its
    // colour profile goes along (a GIF has neither).
    auto source = uprightSource(input, plan.work, toolPath(tools::kJpegtran), toolRun);
    if (!source) return fail(source.error());
    const bool profile = extensionOf(input) != ".gif";
    auto argsFor = [&](bool withProfile) {
        std::vector<std::string> args;
        if (opts_.Format == CompressFormat::WebpLossless)
            args = {"-lossless", "-z", "9"};
        else
            args = {"-q", "80"};
        if (withProfile) args.insert(args.end(), {"-metadata", "icc"});
        args.insert(args.end(), source->cropArgs.begin(), source->cropArgs.end());
        args.insert(args.end(), {toolPathArg(source->path), "-o", toolPathArg(plan.work)});
        return args;
    };
    ProcessResult run = runProcess(toolRun(tool, argsFor(profile)));
    if (run.error && profile && encoderRejectedMetadata(run.output)) run = runProcess(toolRun(tool, argsFor(false)));
    if (run.error) return fail(toolError("WebP 转换失败", run.output, *run.error));
    if (auto st = commitWork(plan, input, "WebP 转换失败", run.output, guard); !st) return fail(st.error());
    return plan.target;
}

Result<std::string> Compressor::gifToWebp(const std::string& input, const std::string& output) const {
    const std::string tool = toolPath(tools::kGif2webp);
    if (toolMissing(tool)) return imageToWebp(input, output);
    const WorkPlan plan = planWork(input, output, ".tmp");
    WorkFileGuard guard(plan);

    // This gif2webp encodes losslessly by default and refuses "-lossless".
    std::vector<std::string> args;
    if (opts_.Format == CompressFormat::WebpLossless)
        args = {"-q", "100", toolPathArg(input), "-o", toolPathArg(plan.work)};
    else
        args = {"-lossy", "-q", "80", toolPathArg(input), "-o", toolPathArg(plan.work)};
    ProcessResult run = runProcess(toolRun(tool, std::move(args)));
    if (run.error) return fail(toolError("GIF→WebP 转换失败", run.output, *run.error));
    if (auto st = commitWork(plan, input, "GIF→WebP 转换失败", run.output, guard); !st) return fail(st.error());
    return plan.target;
}

}  // namespace glimsor
