// WebP, what every image is converted to when the options ask for it: cwebp,
// or gif2webp for a GIF (which keeps its animation).
#include <charconv>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/webp_lines.hpp"
#include "engine/image_structure.hpp"
#include "engine/messages.hpp"
#include "engine/orientation.hpp"
#include "engine/paths.hpp"
#include "engine/resize_geometry.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

// The WebP formats, and any number without a meaning (converted lossy, which
// never overwrites its input).
bool convertsTo(const CompressOptions& o) {
    return o.Format != CompressFormat::Original && o.Format != CompressFormat::Jpeg;
}

const char* failureWording(const std::string& inputExt) { return inputExt == ".gif" ? kGifWebpFailed : kWebpFailed; }

// A photo keeps its colour profile (a GIF has none); `crop` is the area of a
// turned copy to keep.
// `target`: a size in bytes for cwebp's own search, 0 for none.
ToolRun cwebpRun(const CompressOptions& o, const std::string& source, const std::vector<std::string>& crop,
                 bool withProfile, const std::string& output, int64_t target = 0) {
    std::vector<std::string> args;
    if (o.Format == CompressFormat::WebpLossless)
        args = {"-lossless", "-z", "9"};
    else
        args = {"-q", "80"};
    if (target > 0) args.insert(args.end(), {"-size", strprintf("%lld", static_cast<long long>(target)), "-pass", "6"});
    if (withProfile) args.insert(args.end(), {"-metadata", "icc"});
    args.insert(args.end(), crop.begin(), crop.end());
    args.insert(args.end(), {source, "-o", output});
    return {tools::kCwebp, std::move(args)};
}

// This gif2webp encodes losslessly by default and refuses "-lossless".
ToolRun gif2webpRun(const CompressOptions& o, const RunNames& names) {
    if (o.Format == CompressFormat::WebpLossless)
        return {tools::kGif2webp, {"-q", "100", names.input, "-o", names.output}};
    return {tools::kGif2webp, {"-lossy", "-q", "80", names.input, "-o", names.output}};
}

std::vector<ToolRun> runs(const CompressOptions& o, const std::string& inputExt, const RunNames& names) {
    if (inputExt == ".gif") return {gif2webpRun(o, names)};
    return {cwebpRun(o, names.input, {}, true, names.output)};
}

// Asked to keep a colour profile, cwebp also reads the input's other metadata
// and refuses the whole file when any of it is malformed (ICC segments
// numbered twice or not at all, a broken EXIF text chunk in a PNG), where it
// converts the same file without the switch. After that refusal the
// conversion is run again without the profile, as before it was kept.
bool rejectedMetadata(const std::string& cwebpOutput) {
    return cwebpOutput.find("Error extracting JPEG metadata") != std::string::npos ||
           cwebpOutput.find("Error extracting PNG metadata") != std::string::npos;
}

// Where the picture lies in what cwebp reads: all of the input, or the area
// of a turned copy that its crop keeps.
struct Picture {
    int x = 0, y = 0;
    Dimensions size;
};

std::optional<Picture> pictureIn(const Encoding& e, const EncoderSource& source) {
    const ImageKind kind = imageKindOfName(e.input.path);
    auto size = imageDimensions(e.input.file, kind);
    if (!size) return std::nullopt;
    const auto layout = kind == ImageKind::Jpeg ? readJpegLayout(e.input.file) : std::nullopt;
    // A turned copy stands as the photo is shown.
    if (source.arg != e.inputArg() && layout && layout->orientation >= 5) std::swap(size->width, size->height);
    Picture p{0, 0, *size};
    int* fields[] = {&p.x, &p.y, &p.size.width, &p.size.height};
    for (size_t i = 0; source.cropArgs.size() == 5 && i < 4; ++i) {
        const std::string& a = source.cropArgs[i + 1];
        std::from_chars(a.data(), a.data() + a.size(), *fields[i]);
    }
    return p;
}

// cwebp's own crop and resize (the crop comes first): a fit to the size the
// resizer would give, an exact size as the centred part scaled to it.
std::vector<std::string> geometryArgs(const CompressOptions& o, const Picture& p,
                                      const std::vector<std::string>& crop) {
    const auto n = [](int v) { return strprintf("%d", v); };
    if (o.Resize == ResizeMode::Fit) {
        const Dimensions to = fitWithin(p.size, o.ResizeWidth, o.ResizeHeight, o.AllowUpscale);
        std::vector<std::string> args = crop;
        if (!(to == p.size)) args.insert(args.end(), {"-resize", n(to.width), n(to.height)});
        return args;
    }
    const Area a = coverArea(p.size, o.ResizeWidth, o.ResizeHeight);
    return {"-crop",     n(p.x + a.x), n(p.y + a.y),     n(a.width),
            n(a.height), "-resize",    n(o.ResizeWidth), n(o.ResizeHeight)};
}

Result<WorkResult> imageToWebp(const Encoding& e, int64_t target = 0) {
    if (pathMissing(e.toolPath(tools::kCwebp))) return fail(strprintf(kWebpToolMissing, tools::kCwebp));
    auto plan = e.plan();
    if (!plan) return fail(plan.error());

    // A photo that viewers show turned is turned for real first.
    auto jpegtran = [&](std::vector<std::string> args, const File& out) {
        return runTool(e, *plan, {tools::kJpegtran, std::move(args)}, &out);
    };
    auto source =
        uprightSource(e.input.file, e.inputArg(), plan->toolsFolder(), e.toolPath(tools::kJpegtran), jpegtran);
    if (!source) return fail(source.error());
    const bool profile = extensionOf(e.input.path) != ".gif";
    std::vector<std::string> geometry = source->cropArgs;
    if (hasResize(e.options)) {
        const auto picture = pictureIn(e, *source);
        if (!picture) return fail(toolError(kWebpFailed, "", Error::plain("the picture's size cannot be read")));
        geometry = geometryArgs(e.options, *picture, source->cropArgs);
    }
    auto line = [&](bool withProfile) {
        return cwebpRun(e.options, source->arg, geometry, withProfile, plan->workName, target);
    };
    ProcessResult run = runTool(e, *plan, line(profile));
    if (run.error && profile && rejectedMetadata(run.output)) run = runTool(e, *plan, line(false));
    if (run.error) return fail(toolError(kWebpFailed, run.output, *run.error));
    return finishWork(std::move(*plan), kWebpFailed, run.output);
}

Result<WorkResult> encode(const Encoding& e) {
    if (extensionOf(e.input.path) != ".gif" || pathMissing(e.toolPath(tools::kGif2webp))) return imageToWebp(e);
    // gif2webp has no resize of its own.
    if (hasResize(e.options)) return fail(leftAsIs(strprintf(kNoResizeForFormat, e.input.path.c_str())));
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    auto output = runAll(e, *plan, {gif2webpRun(e.options, {e.inputArg(), plan->workName})}, kGifWebpFailed);
    if (!output) return fail(output.error());
    return finishWork(std::move(*plan), kGifWebpFailed, *output);
}

Result<WorkResult> encodeToSize(const Encoding& e) {
    const CompressOptions& o = e.options;
    const char* path = e.input.path.c_str();
    if (o.Format == CompressFormat::WebpLossless || extensionOf(e.input.path) == ".gif" || o.MaxSize <= 0)
        return fail(leftAsIs(strprintf(kNoLimitForFormat, path)));
    return webpWithinLimit(o, path, [&](int64_t target) { return imageToWebp(e, target); });
}

}  // namespace

ToolRun uprightWebpLine(const CompressOptions& o, const std::string& source, Dimensions size, const std::string& output,
                        int64_t target) {
    const std::vector<std::string> geometry =
        hasResize(o) ? geometryArgs(o, Picture{0, 0, size}, {}) : std::vector<std::string>{};
    return cwebpRun(o, source, geometry, true, output, target);
}

// cwebp may land a few per cent over its target.
Result<WorkResult> webpWithinLimit(const CompressOptions& o, const char* path,
                                   const std::function<Result<WorkResult>(int64_t target)>& encodeAt) {
    const auto room = o.MaxSize - static_cast<int64_t>(kTrailer.size());
    Result<WorkResult> done = fail("");
    for (const int percent : {97, 85}) {
        done = encodeAt(room * percent / 100);
        if (!done || done->size <= room) break;
    }
    if (!done) return done;
    const std::string size = FormatSize(done->size + static_cast<int64_t>(kTrailer.size()));
    if (done->size > room)
        return fail(strprintf(kWebpLimitTooLarge, FormatSize(o.MaxSize).c_str(), size.c_str(), path));
    if (done->size + static_cast<int64_t>(kTrailer.size()) < o.MinSize)
        return fail(strprintf(kWebpLimitTooSmall, FormatSize(o.MinSize).c_str(), size.c_str(), path));
    return done;
}

constinit const Format kWebpFormat{
    .extensions = {},
    .convertsTo = convertsTo,
    .failureWording = failureWording,
    .outputExtension = ".webp",
    .runs = runs,
    .reasonToLeave = nullptr,
    .encode = encode,
    .encodeToSize = encodeToSize,
};

}  // namespace glimsor
