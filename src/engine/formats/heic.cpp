// HEIC and HEIF photos, converted: heif-decode makes the primary picture
// upright in 8 bits, with its colour profile and metadata beside it, and the
// JPEG encoder (cjpeg-mod, the plain JPEG line) or cwebp encodes it. The photo
// itself is only ever read.
#include <algorithm>
#include <array>
#include <cstring>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/jpeg_estimate.hpp"
#include "engine/formats/heic_parts.hpp"
#include "engine/formats/resizer.hpp"
#include "engine/formats/shrink_search.hpp"
#include "engine/formats/size_search.hpp"
#include "engine/formats/webp_lines.hpp"
#include "engine/image_structure.hpp"
#include "engine/jpeg_density.hpp"
#include "engine/messages.hpp"
#include "engine/orientation.hpp"
#include "engine/resize_geometry.hpp"
#include "engine/tool_names.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

constexpr std::array<std::string_view, 3> kExtensions{".heic", ".heif", ".hif"};

// What the decoder writes beside the picture, in the work folder.
constexpr const char* kProfileName = "heif.icc";
constexpr const char* kExifName = "heif.exif";
constexpr const char* kXmpName = "heif.xmp";
// Where a picture with alpha goes when the plain line asks for a PPM.
constexpr const char* kAlphaName = "heif-alpha.png";

// A JPEG of other dimensions, or one that may need fewer pixels to fit a
// limit, is made from a picture the resizer reads; a plain one from a PPM.
bool mayResize(const CompressOptions& o) { return !isWebp(o.Format) && (hasResize(o) || hasSizeLimit(o)); }

const char* picturesName(const CompressOptions& o) {
    return isWebp(o.Format) || mayResize(o) ? "heif.png" : "heif.ppm";
}

std::vector<ToolRun> runs(const CompressOptions& o, const std::string&, const RunNames& names) {
    const char* pixels = picturesName(o);
    ToolRun decode{tools::kHeifDecode, {names.input, pixels}};
    if (!isWebp(o.Format)) {
        decode.args.insert(decode.args.begin(), {strprintf("--icc=%s", kProfileName), strprintf("--exif=%s", kExifName),
                                                 strprintf("--xmp=%s", kXmpName)});
        if (!mayResize(o)) decode.args.insert(decode.args.begin(), strprintf("--alpha-png=%s", kAlphaName));
        std::vector<ToolRun> lines{decode};
        // The photo's own line, as any JPEG gets it, on the decoded picture.
        for (ToolRun run : kJpegFormat.runs(o, ".jpg", {pixels, names.output})) lines.push_back(std::move(run));
        return lines;
    }
    std::vector<ToolRun> lines{decode};
    for (ToolRun run : kWebpFormat.runs(o, ".png", {pixels, names.output})) lines.push_back(std::move(run));
    return lines;
}

// One line: the tool's own last line where it said something (a hostile
// file's fault, in libheif's words), else how the tool ended.
Error heicToolError(const std::string& output, const Error& cause) {
    std::string said = output;
    said.erase(said.find_last_not_of(" \t\r\n") + 1);
    said.erase(0, said.find_last_of('\n') + 1);
    return Error::wrap(strprintf("%s: %s", kHeicFailed, (said.empty() ? cause.text : said).c_str()), cause);
}

// A HEIF file starts with its ftyp box; the major brand names what it holds.
bool looksLikeHeif(const InputFile& in) {
    unsigned char head[12] = {};
    auto n = readAt(in.file, 0, head, sizeof head);
    if (!n || *n != sizeof head || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
    static constexpr std::array<std::string_view, 10> kBrands{"heic", "heix", "heim", "heis", "hevc",
                                                              "hevx", "hevm", "hevs", "mif1", "msf1"};
    const std::string_view brand(reinterpret_cast<const char*>(head + 8), 4);
    return std::ranges::find(kBrands, brand) != kBrands.end();
}

Result<std::vector<unsigned char>> readEntry(const File& folder, const std::string& name) {
    auto there = statEntry(folder, name);
    if (!there) return fail(there.error());
    if (!*there) return std::vector<unsigned char>{};
    auto f = openEntryForReading(folder, name);
    if (!f) return fail(f.error());
    auto bytes = readUpTo(*f, (*there)->size);
    if (!bytes) return fail(bytes.error());
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

Status writeEntry(const File& folder, const std::string& name, const std::vector<unsigned char>& bytes) {
    auto out = createEntry(folder, name, 0666);
    if (!out) return fail(Error::wrap(strprintf(kCreateFailed, out.error().text.c_str()), out.error()));
    if (auto w = writeAll(*out, bytes.data(), bytes.size()); !w) return fail(w.error());
    if (auto c = closeFile(*out); !c)
        return fail(Error::wrap(strprintf(kCloseFailed, c.error().text.c_str()), c.error()));
    return {};
}

// The photo's profile and metadata, as the decoder wrote them beside the picture.
Result<JpegMetadata> readMetadata(const WorkPlan& plan) {
    JpegMetadata meta;
    for (auto [name, into] : {std::pair{kProfileName, &meta.icc}, {kExifName, &meta.exif}, {kXmpName, &meta.xmp}}) {
        auto bytes = readEntry(plan.toolsFolder(), name);
        if (!bytes) return fail(bytes.error());
        *into = std::move(*bytes);
    }
    return meta;
}

// The result holds as many pixels as the decoder showed.
Status sameSize(const WorkPlan& plan, const std::string& name, bool webp, Dimensions shown) {
    auto f = openEntryForReading(plan.toolsFolder(), name);
    if (!f) return fail(f.error());
    std::optional<std::pair<int, int>> size;
    if (webp) {
        size = webpSize(*f);
    } else if (auto layout = readJpegLayout(*f)) {
        size = std::pair<int, int>{layout->width, layout->height};
    }
    if (!size || size->first != shown.width || size->second != shown.height)
        return fail(
            heicToolError("", Error::of(Fault::toolFailed, strprintf(kHeicSizeDiffers, shown.width, shown.height))));
    return {};
}

// The photo decoded into a planned work folder: the upright picture, its
// profile and metadata beside it, and its size.
struct Decoded {
    WorkPlan plan;
    DecodedSize shown;
};

Result<Decoded> decodeFirst(const Encoding& e) {
    if (!looksLikeHeif(e.input)) return fail(strprintf("%s: %s", kHeicFailed, kNotHeif));
    for (const char* tool : {tools::kHeifDecode, isWebp(e.options.Format) ? tools::kCwebp : tools::kCjpeg})
        if (pathMissing(e.toolPath(tool))) return fail(strprintf(kHeicToolMissing, tool));
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    ProcessResult decoded = runTool(e, *plan, runs(e.options, "", {e.inputArg(), plan->workName})[0]);
    if (decoded.error) return fail(heicToolError(decoded.output, *decoded.error));
    const std::optional<DecodedSize> shown = readDecodedSize(decoded.output);
    if (!shown) return fail(heicToolError("", Error::plain(kHeicNoSize)));
    return Decoded{std::move(*plan), *shown};
}

// One JPEG of the picture at `quality`, metadata put in, as `name`; its size.
Result<int64_t> jpegAt(const Encoding& e, const WorkPlan& plan, const JpegMetadata& meta, const std::string& picture,
                       int quality, const std::string& name) {
    CompressOptions o = e.options;
    o.JpegQuality = quality;
    const std::string encoded = name + ".plain";
    auto out = createEntry(plan.toolsFolder(), encoded, 0666);
    if (!out) return fail(Error::wrap(strprintf(kCreateFailed, out.error().text.c_str()), out.error()));
    ProcessResult run = runTool(e, plan, kJpegFormat.runs(o, ".jpg", {picture, encoded}).front(), &*out);
    if (run.error) return fail(heicToolError(run.output, *run.error));
    if (auto c = closeFile(*out); !c)
        return fail(Error::wrap(strprintf(kCloseFailed, c.error().text.c_str()), c.error()));
    auto jpeg = readEntry(plan.toolsFolder(), encoded);
    if (!jpeg) return fail(jpeg.error());
    auto joined = withMetadata(*jpeg, meta);
    if (!joined) return fail(heicToolError("", Error::of(Fault::toolFailed, kResultNotJpeg)));
    if (auto w = writeEntry(plan.toolsFolder(), name, *joined); !w) return fail(w.error());
    return static_cast<int64_t>(joined->size());
}

// The JPEG's density when one is asked for, then checked and taken.
Result<WorkResult> finishJpeg(const Encoding& e, WorkPlan plan, const std::string& name) {
    if (e.options.Dpi > 0) {
        if (auto st = setJpegDensity(plan.toolsFolder(), name, e.options.Dpi); !st)
            return fail(Error::wrap(strprintf(kDensityFailed, st.error().text.c_str()), st.error()));
    }
    return finishTrial(std::move(plan), name, kHeicFailed);
}

Result<WorkResult> finished(Result<WorkResult> done, bool webp, const DecodedSize& shown, Dimensions size) {
    if (done) {
        done->width = size.width;
        done->height = size.height;
        done->note = conversionNote(webp, shown);
    }
    return done;
}

// What cjpeg-mod reads: the decoder's picture, or the resizer's of it.
struct Picture {
    std::string name;
    Dimensions size;
};

Result<Picture> resized(const Encoding& e, const WorkPlan& plan, ResizeRequest r, int attempt,
                        const std::string& from = "") {
    r.flatten = true;
    const std::string name = strprintf("heif-sized%d.ppm", attempt);
    auto size = runResizer(e, plan, r, name, from.empty() ? picturesName(e.options) : from);
    if (!size) return fail(size.error());
    return Picture{name, *size};
}

// The picture at the options' dimensions, or as decoded; alpha on white, as
// every picture with alpha becomes in a JPEG.
Result<Picture> firstPicture(const Encoding& e, const Decoded& d) {
    if (hasResize(e.options)) return resized(e, d.plan, resizeRequestFor(e.options), 0);
    if (d.shown.alpha) return resized(e, d.plan, {}, 0, mayResize(e.options) ? "" : kAlphaName);
    return Picture{picturesName(e.options), {d.shown.width, d.shown.height}};
}

// The WebP of the decoded picture, cwebp cropping and resizing it as for any
// other WebP; `target` a size in bytes for its own search, 0 for none.
Result<WorkResult> webpOf(const Encoding& e, int64_t target) {
    auto d = decodeFirst(e);
    if (!d) return fail(d.error());
    const Dimensions shown{d->shown.width, d->shown.height};
    const Dimensions size = resizedDimensions(e.options, shown);
    ProcessResult run =
        runTool(e, d->plan, uprightWebpLine(e.options, picturesName(e.options), shown, d->plan.workName, target));
    if (run.error) return fail(heicToolError(run.output, *run.error));
    if (auto s = sameSize(d->plan, d->plan.workName, true, size); !s) return fail(s.error());
    return finished(finishWork(std::move(d->plan), kHeicFailed, ""), true, d->shown, size);
}

// The photo decoded for its JPEG: its metadata read and its picture at the
// options' dimensions.
struct ForJpeg {
    Decoded decoded;
    JpegMetadata meta;
    Picture picture;
};

Result<ForJpeg> readyForJpeg(const Encoding& e) {
    auto d = decodeFirst(e);
    if (!d) return fail(d.error());
    auto meta = readMetadata(d->plan);
    if (!meta) return fail(meta.error());
    auto picture = firstPicture(e, *d);
    if (!picture) return fail(picture.error());
    return ForJpeg{std::move(*d), std::move(*meta), std::move(*picture)};
}

Result<WorkResult> encode(const Encoding& e) {
    if (isWebp(e.options.Format)) return webpOf(e, 0);
    auto j = readyForJpeg(e);
    if (!j) return fail(j.error());
    const std::string name = "heif-q";
    auto size = jpegAt(e, j->decoded.plan, j->meta, j->picture.name, e.options.JpegQuality, name);
    if (!size) return fail(size.error());
    if (auto s = sameSize(j->decoded.plan, name, false, j->picture.size); !s) return fail(s.error());
    return finished(finishJpeg(e, std::move(j->decoded.plan), name), false, j->decoded.shown, j->picture.size);
}

// The highest quality whose JPEG, metadata and mark included, fits the limit;
// below the lowest quality worth keeping, the same search on fewer pixels.
Result<WorkResult> encodeToSize(const Encoding& e) {
    const CompressOptions& o = e.options;
    const char* path = e.input.path.c_str();
    if (o.Format == CompressFormat::WebpLossless || (isWebp(o.Format) && o.MaxSize <= 0))
        return fail(leftAsIs(strprintf(kNoLimitForFormat, path)));
    if (isWebp(o.Format)) return webpWithinLimit(o, path, [&](int64_t target) { return webpOf(e, target); });
    auto j = readyForJpeg(e);
    if (!j) return fail(j.error());
    const ShrinkSteps steps{
        .search =
            [&](int attempt) {
                const auto encodeAt = [&](const std::string& picture, int quality, const std::string& name) {
                    return jpegAt(e, j->decoded.plan, j->meta, picture, quality, name);
                };
                const int expected =
                    expectedJpegQuality(e, j->decoded.plan, {j->picture.size, j->picture.name, 0}, encodeAt);
                return searchJpegQuality(
                    o, attempt,
                    [&](int quality, const std::string& name) { return encodeAt(j->picture.name, quality, name); },
                    expected);
            },
        .shrink = [&](const ResizeRequest& smaller, int attempt) -> Result<Dimensions> {
            auto shrunk = resized(e, j->decoded.plan, smaller, attempt);
            if (!shrunk) return fail(shrunk.error());
            j->picture = std::move(*shrunk);
            return j->picture.size;
        },
    };
    auto search = searchShrinking(e, j->picture.size, steps);
    if (!search) return fail(search.error());
    const LevelFound& found = search->found;
    if (found.outcome != LevelFound::Outcome::Fits) return fail(limitMissed(o, *search, path, kJpegLimitMissed));
    const std::string chosen = jpegTrialName(search->attempt, found.level);
    if (auto s = sameSize(j->decoded.plan, chosen, false, search->size); !s) return fail(s.error());
    auto done = finished(finishJpeg(e, std::move(j->decoded.plan), chosen), false, j->decoded.shown, search->size);
    if (done) {
        done->quality = found.level;
        if (!search->note.empty()) done->note = search->note + ", " + done->note;
    }
    return done;
}

}  // namespace

constinit const Format kHeicFormat{
    .extensions = kExtensions,
    .convertsTo = nullptr,
    .failureWording = [](const std::string&) { return kHeicFailed; },
    .outputExtension = ".jpg",
    .runs = runs,
    .reasonToLeave = nullptr,
    .encode = encode,
    .encodeToSize = encodeToSize,
    .convertsItself = true,
};

}  // namespace glimsor
