// The engine's one room: a file through the engine. Open and lock the input,
// let its format's tools write into a private work folder (formats/), then
// size check, mark, what the photo has besides its bytes (attributes, owner,
// mode, time), flush and one rename (work_files.hpp).
#include "engine/compressor.hpp"

#include <algorithm>
#include <vector>

#include "common/strformat.hpp"
#include "engine/folder_structure.hpp"
#include "engine/format_size.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/table.hpp"
#include "engine/image_structure.hpp"
#include "engine/kept_originals.hpp"
#include "engine/logger.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/size_limit.hpp"
#include "engine/trailer.hpp"
#include "engine/user_paths.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

Error wrapped(const char* format, const Error& cause) {
    return Error::wrap(strprintf(format, cause.text.c_str()), cause);
}

// Some file systems (FAT through FUSE) refuse to extend a file in any open but
// the one that made it, so the mark cannot be appended to what a tool wrote.
// The result is then written afresh, mark included, beside it in the work
// folder, and takes its place there.
Status writeMarkedCopy(WorkResult& r) {
    constexpr const char* kCopyName = "marked";
    auto from = openEntryForReading(r.plan.work.handle(), r.plan.workName);
    if (!from) return fail(from.error());
    auto to = createEntry(r.plan.work.handle(), kCopyName, 0600);
    if (!to) return fail(to.error());
    // Only the result's own bytes: a failed mark may have left some behind them.
    auto copied = copyData(*from, *to, r.size);
    if (!copied) return fail(copied.error());
    if (*copied != r.size) return fail("read: the result got shorter");
    if (auto w = markCompressed(*to); !w) return w;
    r.file = std::move(*to);
    (void)removeEntry(r.plan.work.handle(), r.plan.workName);
    r.plan.workName = kCopyName;
    return {};
}

// Where a replaced photo waits inside the work folder while the result takes its
// name (Windows); on success it goes with the folder.
inline constexpr const char* kReplacedName = "replaced";

// A new file beside the photo or in the output folder admits no one whom the
// photo keeps out: its permission bits, without set-id bits, and always
// writable by its owner (a read-only copy would only block the next run).
uint32_t newFileMode(uint32_t inputMode) { return (inputMode & 0777) | 0200; }

// A replace that failed after setting the photo aside puts it back, or else
// leaves it beside the photo under the backup name, which later runs leave
// alone and name in the log; never inside the work folder, which goes.
void giveBackSetAside(const InputFile& input, const WorkPlan& plan) {
    auto aside = statEntry(plan.work.handle(), kReplacedName);
    if (!aside || !*aside) return;
    if (renameEntry(plan.work.handle(), kReplacedName, input.folder, input.name)) return;
    if (renameEntry(plan.work.handle(), kReplacedName, input.folder, input.name + kBackupSuffix)) return;
    LogError(kLostAsideLog, input.path.c_str());
}

// `now`, at `name` in `folder` after the rename, is the result that was
// `before`. Where the volume numbers files by their entries (FAT, exFAT) the
// move gave it another identity; it is then told by what a move keeps: its
// size, its time (its own, or the photo's given to it) and the mark.
bool isMovedResult(const File& folder, const std::string& name, const FileStat& now, const FileStat& before,
                   int64_t photoTime) {
    if (now.identity == before.identity) return true;
    if (!now.identityFollowsEntry || !now.isRegular() || now.size != before.size) return false;
    if (now.modifiedNs != before.modifiedNs && now.modifiedNs != photoTime) return false;
    auto f = openEntryForReading(folder, name);
    return f && IsCompressed(*f);
}

// The result as it is under its new name, when that name still holds it (a
// rename may move its change time on). `now` is the one look at it after the
// rename, which also gives the size reported.
Result<FileStat> placedState(const File& folder, const std::string& name, const Result<std::optional<FileStat>>& now,
                             const Result<FileStat>& before, int64_t photoTime) {
    if (!before) return fail(before.error());
    if (!now) return fail(now.error());
    if (!*now || !isMovedResult(folder, name, **now, *before, photoTime)) return fail("the result has moved on");
    return **now;
}

int64_t sizeOf(const Result<std::optional<FileStat>>& st) { return st && *st ? (*st)->size : 0; }

std::optional<FileIdentity> identityOf(const Result<FileStat>& placed) {
    if (!placed) return std::nullopt;
    return placed->identity;
}

// Some file systems (FAT through FUSE) date a file anew when it is renamed,
// and may show the old time for a moment: the placed result is given the
// photo's time again, whatever it shows, while it is still the result.
void keepTimeAfterRename(const File& folder, const std::string& name, const Result<FileStat>& result,
                         int64_t modifiedNs) {
    if (!result) return;
    auto placed = openEntryForTimes(folder, name);
    if (!placed) return;
    auto st = statFile(*placed);
    if (st && isMovedResult(folder, name, *st, *result, modifiedNs)) (void)setModifiedTime(*placed, modifiedNs);
}

// Why a file is not given the size limit, before any tool runs. Its own
// results are passed over, as is a photo that already has one (the same
// limit's result at its name); an original
// that already fits needs no copy, and one below the smallest size would only
// grow by padding.
std::optional<Error> limitReasonToLeave(const InputFile& in, const CompressOptions& o, const Encoding& e,
                                        bool converts) {
    const char* path = in.path.c_str();
    const bool sizeAlone = !hasResize(o) && o.Dpi == 0;
    if (hasSizeLimitName(baseName(in.path)) && IsCompressed(in.file))
        return leftAsIs(strprintf(sizeAlone ? kIsLimitedResult : kIsResizedResult, path));
    // Only the size is asked for: the original's own size may already answer.
    if (sizeAlone && !converts && o.MinSize > 0 && in.stat.size < o.MinSize)
        return Error::plain(
            strprintf(kOriginalBelowMin, FormatSize(in.stat.size).c_str(), FormatSize(o.MinSize).c_str(), path));
    if (sizeAlone && !converts && (o.MaxSize <= 0 || in.stat.size <= o.MaxSize))
        return leftAsIs(strprintf(kAlreadyWithinLimit, FormatSize(in.stat.size).c_str(), path));
    // An output folder that is the photo's own folder would name the photo itself.
    if (auto there = statPath(e.output); e.output == in.path || (there && there->identity == in.stat.identity))
        return leftAsIs(strprintf(kLimitWouldReplace, path));
    // (A file of the user's at that name is refused when the work is planned.)
    if (IsCompressed(e.output)) return leftAsIs(strprintf(kLimitedResultExists, e.output.c_str(), path));
    return std::nullopt;
}

// GIF and WebP have no density of their own: a density alone is nothing to
// do there, and beside another limit it is said to be left out.
bool carriesDensity(const std::string& output) {
    const ImageKind kind = imageKindOfName(output);
    return kind == ImageKind::Jpeg || kind == ImageKind::Png;
}
bool densityAlone(const CompressOptions& o) { return o.Dpi > 0 && !hasResize(o) && !hasSizeLimit(o); }

// A resize is checked on the result's own header: exactly the pixels asked
// for, or within them for a fit.
Status checkDimensions(const WorkResult& r, const CompressOptions& o, const std::string& path) {
    if (!hasResize(o)) return {};
    const bool fits = o.Resize == ResizeMode::Exact
                          ? r.width == o.ResizeWidth && r.height == o.ResizeHeight
                          : r.width > 0 && r.height > 0 && r.width <= o.ResizeWidth && r.height <= o.ResizeHeight;
    if (fits) return {};
    return fail(Error::of(Fault::toolFailed,
                          strprintf(kWrongDimensions, r.width, r.height, o.ResizeWidth, o.ResizeHeight, path.c_str())));
}

}  // namespace

Compressor::Compressor(std::string toolFolder, CompressOptions opts)
    : toolFolder_(std::move(toolFolder)), opts_(std::move(opts)) {}

Compressor NewCompressor(std::string toolFolder, CompressOptions opts) {
    return Compressor(std::move(toolFolder), std::move(opts));
}

Error leftAsIs(std::string text, Fault why) { return Error{std::move(text), nullptr, true, 0, why}; }

bool isLeftAsIs(const Error& e) { return e.declined; }

std::string Compressor::getOutputPath(const std::string& path) const {
    std::string dir = dirName(path);
    std::string base = baseName(path);
    if (opts_.OutputMode == OutputMode::Custom && !opts_.OutputDir.empty()) {
        // A subfolder that would leave OutputDir is refused by Compress.
        const bool sub = !opts_.OutputSubfolder.empty() && staysInside(opts_.OutputSubfolder);
        dir = sub ? joinPath(opts_.OutputDir, opts_.OutputSubfolder) : opts_.OutputDir;
    }
    // A conversion's result gets the new format's extension: one that kept its
    // own would make the tool overwrite its own input with the new format.
    const Format* own = inputFormat(extensionOf(path));
    const Format* conversion = conversionFor(opts_);
    const Format* format = conversion ? conversion : own;
    const char* extension = format && format != own ? format->outputExtension : nullptr;
    // One that converts itself makes a WebP when asked for one, else its own kind.
    if (own && own->convertsItself)
        extension = isWebp(opts_.Format) ? kWebpFormat.outputExtension : own->outputExtension;
    if (extension) {
        size_t dot = base.find_last_of('.');
        if (dot != std::string::npos) base.erase(dot);
        base += extension;
    }
    // A result made for a limit never takes its original's name beside it.
    if (makesNewFile(opts_) && dir == dirName(path)) base = withSizeLimitSuffix(base, opts_);
    return joinPath(dir, base);
}

Result<std::string> Compressor::Compress(const std::string& path) const {
    auto done = Compress(CompressInput{path, nullptr, false});
    if (!done) return fail(done.error());
    return done->path;
}

Result<Compressed> Compressor::Compress(const CompressInput& request) const {
    const std::string path = cleanPath(request.path);
    const std::string ext = extensionOf(path);
    const Format* format = encoderFor(opts_, ext);
    if (!format) return fail(strprintf(kUnsupportedFormat, ext.c_str()));
    // Never a result outside the output folder, whatever the caller sends.
    if (!opts_.OutputSubfolder.empty() && !staysInside(opts_.OutputSubfolder))
        return fail(strprintf(kBadSubfolder, opts_.OutputSubfolder.c_str()));

    auto input = openInput(path, request.folder.get(), format->failureWording(ext), opts_.IncludeCloudFiles);
    if (!input) return fail(input.error());
    // A file compressed earlier may still be given a limit.
    if (request.skipMarked && !makesNewFile(opts_) && IsCompressed(input->file))
        return Compressed{path, input->stat.size, true, input->stat.identity};
    const Encoding encoding{*input,
                            opts_,
                            toolFolder_,
                            getOutputPath(path),
                            opts_.OutputMode == OutputMode::Custom && !opts_.OutputDir.empty(),
                            request.stop};
    // Errors name the user's files, never the names the tools were given.
    const UserPaths names{childPathOf(input->file, input->path), input->path, encoding.output};
    // What the tools would lose whatever they are told is known by the input's own format.
    const Format* own = inputFormat(ext);
    if (own->reasonToLeave) {
        if (auto why = own->reasonToLeave(*input, opts_)) return fail(withUserPaths(*why, names));
    }
    if (hasSizeLimit(opts_) && !format->encodeToSize) return fail(leftAsIs(strprintf(kNoLimitForFormat, path.c_str())));
    if (densityAlone(opts_) && !carriesDensity(encoding.output))
        return fail(leftAsIs(strprintf(kDensityAloneNotWritten, path.c_str())));
    if (makesNewFile(opts_)) {
        if (auto why = limitReasonToLeave(*input, opts_, encoding, format != own || own->convertsItself))
            return fail(withUserPaths(*why, names));
    }
    auto result = hasSizeLimit(opts_) ? format->encodeToSize(encoding) : format->encode(encoding);
    // Stopped after its last tool: the result never takes a place.
    if (request.stop && request.stop->requested()) return fail(strprintf(kStoppedByCaller, path.c_str()));
    if (!result) return fail(withUserPaths(result.error(), names));
    if (auto sized = checkDimensions(*result, opts_, path); !sized) return fail(sized.error());
    if (opts_.Dpi > 0 && !carriesDensity(encoding.output))
        result->note = result->note.empty() ? kNoDensityInFormat : result->note + ", " + kNoDensityInFormat;
    auto kept = keep(*input, *result);
    if (!kept) return fail(withUserPaths(kept.error(), names));
    return Compressed{kept->path,      kept->size,    false,          kept->identity,
                      result->quality, result->width, result->height, result->note};
}

// What a result that takes the photo's place must have of it besides the
// bytes; the photo is left as it is when any of it cannot be given.
Status Compressor::takeOver(const InputFile& input, const File& result) const {
    const char* path = input.path.c_str();
    if (auto r = copyExtendedAttributes(input.file, result); !r)
        return fail(Error::wrap(strprintf(kAttributesNotKept, path), r.error()));
    // Someone who may write a shared folder, but is not the photo's owner, would
    // otherwise take the photo over, and its owner could no longer write it.
    if (auto r = setOwner(result, input.stat); !r) return fail(Error::wrap(strprintf(kOwnerNotKept, path), r.error()));
    // After the owner: a change of owner clears the set-id bits.
    if (auto r = setMode(result, input.stat.mode); !r) return fail(wrapped(kReplaceFailed, r.error()));
    return {};
}

// Everything here acts on the handle of the file the tool wrote, and the user's
// files change only at the final rename.
Result<Compressor::Kept> Compressor::keep(InputFile& input, WorkResult& result) const {
    const WorkPlan& plan = result.plan;
    // Same format: a result that, mark included, would be larger than the
    // original never takes a place (neither the input's nor a name in the output
    // folder); the input then stays as it is, unmarked. An empty input has no
    // size to keep.
    // (A JPEG asked to become JPEG is the same format; a result made for a
    // limit is kept whatever its size.)
    const int64_t markedSize = result.size + static_cast<int64_t>(kTrailer.size());
    // A photo converted from a format the tools do not read (HEIC) keeps its
    // result whatever its size: the original stays beside it.
    const Format* own = inputFormat(extensionOf(input.path));
    const bool sameFormat =
        imageKindOfName(input.path) == imageKindOfName(plan.target) && !(own && own->convertsItself);
    if (sameFormat && !makesNewFile(opts_) && input.stat.size > 0 && markedSize > input.stat.size)
        return Kept{input.path, sizeOf(statEntry(input.folder, input.name)), input.stat.identity};

    if (auto marked = markCompressed(result.file); !marked && !writeMarkedCopy(result))
        return fail(
            Error::wrap(strprintf(kMarkFailed, plan.target.c_str(), marked.error().text.c_str()), marked.error()));
    const char* placeFailed = plan.replacesInput ? kReplaceFailed : kWriteFailed;
    if (plan.replacesInput) {
        if (auto taken = takeOver(input, result.file); !taken) return fail(taken.error());
    } else if (auto r = setMode(result.file, newFileMode(input.stat.mode)); !r) {
        return fail(wrapped(placeFailed, r.error()));
    }
    // Last of all, as any write would move it on.
    if (opts_.KeepModifiedTime) {
        if (auto r = setModifiedTime(result.file, input.stat.modifiedNs); !r)
            return fail(wrapped(placeFailed, r.error()));
    }
    // What the result is known by once it has its name (its time, the window's undo).
    const Result<FileStat> before = statFile(result.file);
    // Every result is on disk before its name is, so a crash never leaves an
    // empty file where a photo was.
    if (auto synced = syncFile(result.file); !synced) return fail(wrapped(placeFailed, synced.error()));
    // Closed before it moves: Windows' replace opens it without sharing, and a
    // network file system may report a failed write only now.
    if (auto closed = closeFile(result.file); !closed) return fail(wrapped(placeFailed, closed.error()));
    // Someone else changed the photo while the tools worked (an editor saved it,
    // say): their version stays.
    if (plan.replacesInput && !inputUnchanged(input))
        return fail(Error::of(Fault::changed, strprintf(kInputChanged, input.path.c_str())));
    if (!plan.replacesInput) return placeElsewhere(input, result, before);
    // Windows replaces no file that is open, whatever it shares; the checks on
    // this handle are done. (Another copy of the program that locks the old
    // file now finds its name moved on, and leaves it.)
    // Undo in the window: the original is kept before its name moves on (a
    // ticket that is never placed gives it up again).
    KeptOriginals::Ticket kept = keeper_ ? keeper_->beforeReplace(input) : KeptOriginals::Ticket{};
    input.lock.release();
    input.file.reset();
    if (auto r = replaceEntry(plan.work.handle(), plan.workName, input.folder, input.name, kReplacedName); !r) {
        giveBackSetAside(input, plan);
        return fail(wrapped(placeFailed, r.error()));
    }
    if (opts_.KeepModifiedTime) keepTimeAfterRename(input.folder, input.name, before, input.stat.modifiedNs);
    const auto now = statEntry(input.folder, input.name);
    const Result<FileStat> placed = placedState(input.folder, input.name, now, before, input.stat.modifiedNs);
    if (keeper_) keeper_->placed(std::move(kept), input, plan.target, placed);
    return Kept{plan.target, sizeOf(now), identityOf(placed)};
}

Result<Compressor::Kept> Compressor::placeElsewhere(const InputFile& input, WorkResult& result,
                                                    const Result<FileStat>& before) const {
    const WorkPlan& plan = result.plan;
    // Looked at again now: the name may have been taken while the tools worked.
    auto earlier = earlierResultAt(plan);
    if (!earlier) return fail(earlier.error());
    // Undo in the window: the earlier result is kept as an original is.
    KeptOriginals::Ticket kept =
        keeper_ ? keeper_->beforeOverwrite(input, *earlier ? &**earlier : nullptr) : KeptOriginals::Ticket{};
    earlier->reset();
    if (auto r = renameAsNewEntry(plan.work.handle(), plan.workName, plan.outputFolder, plan.targetName); !r)
        return fail(wrapped(kWriteFailed, r.error()));
    if (opts_.KeepModifiedTime) keepTimeAfterRename(plan.outputFolder, plan.targetName, before, input.stat.modifiedNs);
    // Examined through the open folders, as the input was: its path may be
    // past the system's length limit.
    const auto now = statEntry(plan.outputFolder, plan.targetName);
    const Result<FileStat> placed = placedState(plan.outputFolder, plan.targetName, now, before, input.stat.modifiedNs);
    if (keeper_) keeper_->placed(std::move(kept), input, plan.target, placed);
    return Kept{plan.target, sizeOf(now), identityOf(placed)};
}

}  // namespace glimsor
