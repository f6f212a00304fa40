// JPEG, compressed as JPEG by cjpeg-mod.
#include <array>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/jpeg_estimate.hpp"
#include "engine/formats/resizer.hpp"
#include "engine/formats/shrink_search.hpp"
#include "engine/formats/size_search.hpp"
#include "engine/image_structure.hpp"
#include "engine/jpeg_density.hpp"
#include "engine/messages.hpp"
#include "engine/orientation.hpp"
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

// A JPEG named so; a PNG or GIF reaches this format only as a conversion.
bool jpegInput(const Encoding& e) { return imageKindOfName(e.input.path) == ImageKind::Jpeg; }

// What cjpeg-mod reads: the input itself, or the resizer's picture in the work
// folder, with the input's colour profile beside it when it has one.
struct Source {
    std::string arg;
    std::string profile;  // empty: none to embed
    Dimensions size;      // 0 x 0 for the input itself
};

// The picture as it is displayed: the resizer applies the orientation, so the
// result is upright and needs none (its .ppm has no EXIF for cjpeg-mod to copy).
Result<Source> sourceFor(const Encoding& e, const WorkPlan& plan, ResizeRequest r, int attempt = 0) {
    if (jpegInput(e) && r.mode == ResizeMode::None) return Source{e.inputArg(), "", {}};
    if (jpegInput(e)) {
        if (auto layout = readJpegLayout(e.input.file)) r.orientation = layout->orientation;
    }
    r.flatten = true;
    r.profile = strprintf("profile%d.icc", attempt);
    const std::string picture = strprintf("source%d.ppm", attempt);
    auto size = runResizer(e, plan, r, picture);
    if (!size) return fail(size.error());
    auto there = statEntry(plan.toolsFolder(), r.profile);
    return Source{picture, there && *there ? r.profile : "", *size};
}

// The line of a plain run, at `quality`, reading `source`, with its profile.
ToolRun cjpegLine(const CompressOptions& o, int quality, const Source& source) {
    CompressOptions q = o;
    q.JpegQuality = quality;
    ToolRun run = runs(q, "", {source.arg, ""}).front();
    if (!source.profile.empty()) run.args.insert(run.args.end() - 1, {"-icc", source.profile});
    return run;
}

// One encode of `source` at `quality` into the work file `name`; its size.
Result<int64_t> encodeInto(const Encoding& e, const WorkPlan& plan, const Source& source, int quality,
                           const std::string& name) {
    auto out = createEntry(plan.toolsFolder(), name, 0666);
    if (!out) return fail(Error::wrap(strprintf(kCreateFailed, out.error().text.c_str()), out.error()));
    ProcessResult run = runTool(e, plan, cjpegLine(e.options, quality, source), &*out);
    if (run.error) return fail(toolError(kJpegFailed, run.output, *run.error));
    if (decoderWarned(run.output))
        return fail(leftAsIs(strprintf(kDamagedJpeg, e.input.path.c_str(), withoutTrailingSpace(run.output).c_str()),
                             Fault::damagedJpeg));
    if (auto closed = closeFile(*out); !closed)
        return fail(Error::wrap(strprintf(kCloseFailed, closed.error().text.c_str()), closed.error()));
    return trialSize(plan, name, kJpegFailed, run.output);
}

// The finished work file: its density when one is asked for, then checked and
// taken; a GIF's other frames are said to be gone.
Result<WorkResult> finishJpeg(const Encoding& e, WorkPlan plan) {
    if (e.options.Dpi > 0) {
        if (auto st = setJpegDensity(plan.toolsFolder(), plan.workName, e.options.Dpi); !st)
            return fail(Error::wrap(strprintf(kDensityFailed, st.error().text.c_str()), st.error()));
    }
    auto done = finishWork(std::move(plan), kJpegFailed, "");
    if (done && imageKindOfName(e.input.path) == ImageKind::Gif && isAnimatedGif(e.input.file))
        done->note = kFirstFrameOnly;
    return done;
}

Result<WorkResult> encode(const Encoding& e) {
    if (jpegInput(e) && !looksLikeJpeg(e.input)) return fail(kNotJpeg);
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    auto source = sourceFor(e, *plan, resizeRequestFor(e.options));
    if (!source) return fail(source.error());
    auto size = encodeInto(e, *plan, *source, e.options.JpegQuality, plan->workName);
    if (!size) return fail(size.error());
    return finishJpeg(e, std::move(*plan));
}

// The estimate's view of what cjpeg-mod reads; nullopt when the input is no
// JPEG it could be read as.
std::optional<EstimatedPicture> estimated(const Encoding& e, const Source& source) {
    if (source.size.width > 0) return EstimatedPicture{source.size, source.arg, 0};
    const auto layout = readJpegLayout(e.input.file);
    if (!layout) return std::nullopt;
    return EstimatedPicture{{layout->width, layout->height}, "", layout->copiedSegmentBytes};
}

int expectedQuality(const Encoding& e, const WorkPlan& plan, const Source& source) {
    const auto whole = estimated(e, source);
    if (!whole) return 0;
    return expectedJpegQuality(e, plan, *whole, [&](const std::string& picture, int quality, const std::string& name) {
        return encodeInto(e, plan, Source{picture, source.profile, {}}, quality, name);
    });
}

// The picture's pixels as displayed (the input's, turned as its orientation says).
Dimensions shownSize(const Encoding& e, const Source& source) {
    if (source.size.width > 0) return source.size;
    const auto layout = readJpegLayout(e.input.file);
    return layout ? shownDimensions(*layout) : Dimensions{};
}

// The search's answer: the chosen trial becomes the result, or the row says
// why none could be.
Result<WorkResult> takeFound(const Encoding& e, WorkPlan plan, const ShrinkFound& s) {
    const LevelFound& found = s.found;
    if (found.outcome != LevelFound::Outcome::Fits)
        return fail(limitMissed(e.options, s, e.input.path.c_str(), kJpegLimitMissed));
    const std::string chosen = jpegTrialName(s.attempt, found.level);
    if (auto r = renameEntry(plan.toolsFolder(), chosen, plan.toolsFolder(), plan.workName); !r)
        return fail(Error::wrap(strprintf(kCreateFailed, r.error().text.c_str()), r.error()));
    auto done = finishJpeg(e, std::move(plan));
    if (done) {
        done->quality = found.level;
        if (!s.note.empty()) done->note = done->note.empty() ? s.note : s.note + ", " + done->note;
    }
    return done;
}

// The highest quality whose result, mark included, fits the limit; below
// the lowest quality worth keeping, the same search on a smaller picture.
Result<WorkResult> encodeToSize(const Encoding& e) {
    if (jpegInput(e) && !looksLikeJpeg(e.input)) return fail(kNotJpeg);
    auto plan = e.plan();
    if (!plan) return fail(plan.error());
    auto source = sourceFor(e, *plan, resizeRequestFor(e.options));
    if (!source) return fail(source.error());
    const ShrinkSteps steps{
        .search =
            [&](int attempt) {
                return searchJpegQuality(
                    e.options, attempt,
                    [&](int quality, const std::string& name) { return encodeInto(e, *plan, *source, quality, name); },
                    expectedQuality(e, *plan, *source));
            },
        .shrink = [&](const ResizeRequest& smaller, int attempt) -> Result<Dimensions> {
            auto shrunk = sourceFor(e, *plan, smaller, attempt);
            if (!shrunk) return fail(shrunk.error());
            source = std::move(shrunk);
            return source->size;
        },
    };
    auto found = searchShrinking(e, shownSize(e, *source), steps);
    if (!found) return fail(found.error());
    return takeFound(e, std::move(*plan), *found);
}

}  // namespace

constinit const Format kJpegFormat{
    .extensions = kExtensions,
    .convertsTo = [](const CompressOptions& o) { return o.Format == CompressFormat::Jpeg; },
    .failureWording = [](const std::string&) { return kJpegFailed; },
    .outputExtension = ".jpg",
    .runs = runs,
    .reasonToLeave = reasonToLeave,
    .encode = encode,
    .encodeToSize = encodeToSize,
};

}  // namespace glimsor
