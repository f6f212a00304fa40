/*
 * Joins the window's page to the compression engine. A request is checked and queued by
 * QueueCompress, run by compressNow while it holds the locks on its input and output, and answered
 * with a result whose random id stands for the row; later calls find the files through that id.
 * Options and the closing flag are guarded by mu_, the stop switches by stopsMu_ and the rows by
 * rowsMu_. The shell's callbacks in ctx_ are read without a lock, so Startup belongs before any
 * work. Shutdown turns waiting calls away, waits for running ones, and only then clears what was
 * kept for undo.
 */
#include "desktop/app.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <utility>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/failure_cause.hpp"
#include "engine/folder_images.hpp"
#include "engine/folder_structure.hpp"
#include "engine/format_size.hpp"
#include "engine/logger.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "engine/undo_sessions.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "toolset/toolset.hpp"

namespace glimsor {

namespace {

constexpr const char* kShuttingDown = "窗口已关闭，压缩已取消";
constexpr const char* kOutputTaken = "输出文件 %s 已是本次 %s 的压缩结果，未覆盖";

// The images below `dir`, in the walk's order.
std::vector<std::string> imagesBelow(const std::string& dir) {
    // There is no error result: a folder that can't be read is only handed to logUnreadableFolder.
    // An empty list can therefore mean no images as well as nothing readable.
    std::vector<std::string> found;
    walkTree(
        dir,
        [&](const WalkEntry& e) {
            switch (folderEntryKind(e)) {
                case FolderEntryKind::Image: found.push_back(e.path); break;
                case FolderEntryKind::Private: return WalkNext::PassOver;
                case FolderEntryKind::Folder:
                case FolderEntryKind::Other: break;
            }
            return WalkNext::Go;
        },
        logUnreadableFolder);
    return found;
}
constexpr const char* kClosedNoRevert = "窗口已关闭，无法还原";
constexpr const char* kPictureGone = "文件已不是本次压缩时的文件";
constexpr const char* kUnknownOutputMode = "未知的输出方式: %s";
constexpr const char* kNoOutputFolder = "选择了自定义目录, 但没有选择输出目录";
constexpr const char* kRelativeOutputFolder = "输出目录不是绝对路径: %s";
constexpr const char* kRelativePath = "不是绝对路径: %s";
constexpr const char* kBadSizeLimit = "设置项 %s 无效: %d (应为 0 到 %d 的整数 KB, 0 表示不限)";
constexpr const char* kMinAboveMax = "大小下限 %d KB 大于上限 %d KB";
constexpr const char* kUnknownResizeMode = "未知的尺寸方式: %s (应为 none、fit 或 exact)";
constexpr const char* kBadResizePixels = "设置项 %s 无效: %d (应为 %d 到 %d 的整数像素)";
constexpr const char* kBadDpi = "设置项 dpi 无效: %d (应为 0 到 %d 的整数, 0 表示不变)";

// The one reading of "resizeMode"; an empty one is "none".
std::optional<ResizeMode> resizeModeFrom(const std::string& text) {
    if (text.empty() || text == "none") return ResizeMode::None;
    if (text == "fit") return ResizeMode::Fit;
    if (text == "exact") return ResizeMode::Exact;
    return std::nullopt;
}

const char* resizeModeName(ResizeMode mode) {
    switch (mode) {
        case ResizeMode::Fit: return "fit";
        case ResizeMode::Exact: return "exact";
        case ResizeMode::None: break;
    }
    return "none";
}

// Like a size limit, dimensions and density are refused rather than clamped:
// a photo of pixels the user did not write is one no form takes.
Status checkResize(const Settings& s) {
    // Width and height count only when a mode is chosen, so numbers left over from an earlier
    // choice don't block "none". The density is checked in every mode.
    const auto mode = resizeModeFrom(s.resizeMode);
    if (!mode) return fail(strprintf(kUnknownResizeMode, s.resizeMode.c_str()));
    if (*mode != ResizeMode::None) {
        for (auto [key, px] : {std::pair{"resizeWidth", s.resizeWidth}, std::pair{"resizeHeight", s.resizeHeight}}) {
            if (px < kResizePixelsRange.min || px > kResizePixelsRange.max)
                return fail(strprintf(kBadResizePixels, key, px, kResizePixelsRange.min, kResizePixelsRange.max));
        }
    }
    if (s.dpi < kDpiRange.min || s.dpi > kDpiRange.max) return fail(strprintf(kBadDpi, s.dpi, kDpiRange.max));
    return {};
}

// Settings that could send a result somewhere the user did not choose are
// refused before anything is touched: a near miss of "custom" would replace
// the photos themselves, and a relative folder would land wherever the
// process happens to run. A missing mode is the default, "replace".
Status checkSettings(const Settings& s) {
    // A size limit is refused rather than clamped: a limit the user did not
    // write would make files that no form takes.
    for (auto [key, kb] : {std::pair{"maxSizeKB", s.maxSizeKB}, std::pair{"minSizeKB", s.minSizeKB}}) {
        // The key travels with its number so that the message can name the setting at fault.
        if (kb < kSizeLimitKBRange.min || kb > kSizeLimitKBRange.max)
            return fail(strprintf(kBadSizeLimit, key, kb, kSizeLimitKBRange.max));
    }
    // A maximum of 0 means no limit, so a minimum may then stand alone; 300 against a maximum of
    // 200 is refused.
    if (s.maxSizeKB > 0 && s.minSizeKB > s.maxSizeKB) return fail(strprintf(kMinAboveMax, s.minSizeKB, s.maxSizeKB));
    if (auto ok = checkResize(s); !ok) return ok;
    if (s.outputMode != "custom" && s.outputMode != "replace" && !s.outputMode.empty())
        return fail(Error::of(Fault::badCall, strprintf(kUnknownOutputMode, s.outputMode.c_str())));
    // The folder is looked at only in custom mode; in replace mode a stale or relative one does no
    // harm, because applySettings leaves it out.
    if (s.outputMode != "custom") return {};
    if (s.outputDir.empty()) return fail(Error::of(Fault::badSettings, kNoOutputFolder));
    if (!isAbsolutePath(s.outputDir))
        return fail(Error::of(Fault::badSettings, strprintf(kRelativeOutputFolder, s.outputDir.c_str())));
    return {};
}

Status checkAbsolute(const std::string& path) {
    if (!isAbsolutePath(path)) return fail(strprintf(kRelativePath, path.c_str()));
    return {};
}

// The one mapping of a settings record onto options, numbers clamped. In
// replace mode the custom folder is left as it was, so that switching back to
// "custom" finds it again.
void applySettings(const Settings& s, CompressOptions& o) {
    if (s.outputMode == "custom") {
        o.OutputMode = OutputMode::Custom;
        o.OutputDir = s.outputDir;
    } else {
        o.OutputMode = OutputMode::Replace;
    }
    o.Format = static_cast<CompressFormat>(s.format);
    o.KeepModifiedTime = s.keepModifiedTime;
    o.JpegQuality = s.jpegQuality;
    o.PngQualityMin = s.pngQualityMin;
    o.PngQualityMax = s.pngQualityMax;
    o.GifLossy = s.gifLossy;
    o.Threads = s.threads;
    // Widened before multiplying: as a plain int, the product would overflow from 2097152 KB on.
    o.MaxSize = int64_t{s.maxSizeKB} * 1024;
    o.MinSize = int64_t{s.minSizeKB} * 1024;
    o.IncludeCloudFiles = s.includeCloudFiles;
    // An unknown mode becomes None, because not every caller has run checkSettings first:
    // ExplainFailure builds options straight from the request.
    o.Resize = resizeModeFrom(s.resizeMode).value_or(ResizeMode::None);
    o.ResizeWidth = s.resizeWidth;
    o.ResizeHeight = s.resizeHeight;
    o.AllowUpscale = s.allowUpscale;
    o.Dpi = s.dpi;
    // Comes last so that it sees the numbers just copied, not those of the previous settings.
    clampNumbers(o);
}

// A file the engine left alone on purpose: a row of its own, not a failure.
CompressResult leftAsItWas(int64_t size, const std::string& path, std::string why) {
    // Equal sizes make the row show no saving, and "none" offers no undo, since nothing was
    // replaced.
    CompressResult r;
    r.OriginalSize = r.CompressedSize = size;
    r.OutputPath = path;
    r.Undo = "none";
    r.Skipped = true;
    r.Reason = std::move(why);
    return r;
}

const char* turnedAwayText(TurnedAway why) {
    switch (why) {
        case TurnedAway::Cancelled: return kCompressCancelled;
        case TurnedAway::Closed: return kShuttingDown;
        case TurnedAway::NoThread: break;
    }
    return "无法开始压缩: 系统无法再创建线程";
}

Error turnedAway(const char* text) { return Error::of(Fault::turnedAway, text); }

}  // namespace

const char* outputModeToString(OutputMode mode) { return mode == OutputMode::Custom ? "custom" : "replace"; }

// Starts from the defaults, so options that Settings doesn't carry keep their default value.
CompressOptions buildOptions(const Settings& s) {
    CompressOptions o = DefaultOptions();
    applySettings(s, o);
    return o;
}

// The way back from applySettings; a new field has to be added to both or it is lost between
// saving and reading. Sizes divide back evenly when they came from there: 200 KB is stored as
// 204800 and read as 200. Any other byte count is rounded down.
Settings settingsFromOptions(const CompressOptions& o) {
    Settings s;
    s.outputMode = outputModeToString(o.OutputMode);
    s.outputDir = o.OutputDir;
    s.format = static_cast<int>(o.Format);
    s.jpegQuality = o.JpegQuality;
    s.pngQualityMin = o.PngQualityMin;
    s.pngQualityMax = o.PngQualityMax;
    s.gifLossy = o.GifLossy;
    s.threads = o.Threads;
    s.keepModifiedTime = o.KeepModifiedTime;
    s.maxSizeKB = static_cast<int>(o.MaxSize / 1024);
    s.minSizeKB = static_cast<int>(o.MinSize / 1024);
    s.includeCloudFiles = o.IncludeCloudFiles;
    s.resizeMode = resizeModeName(o.Resize);
    s.resizeWidth = o.ResizeWidth;
    s.resizeHeight = o.ResizeHeight;
    s.allowUpscale = o.AllowUpscale;
    s.dpi = o.Dpi;
    return s;
}

// Only "*" is put in front, so the extensions are expected to bring their own dot: ".jpg" and
// ".png" would give "*.jpg;*.png".
std::string imageFilePattern() {
    std::string pattern;
    for (std::string_view ext : kImageExtensions) {
        if (!pattern.empty()) pattern += ';';
        pattern += '*';
        pattern += ext;
    }
    return pattern;
}

// ---- App -----------------------------------------------------------------

App::App(std::string toolFolder)
    : toolFolder_(std::move(toolFolder)),
      stateFolder_(applicationStateFolder()),
      options_(DefaultOptions()),
      queue_(filesAtOnce(options_.Threads)) {
    // Needs kept_ to exist already. Members are initialised in the order the class declares them,
    // and queue_ is sized from options_, so options_ has to be declared before queue_.
    setUpKept();
}

// Replaces the whole store, and with it everything kept so far. Running compressions hold a plain
// pointer to the old one, so this must be called before any work is queued. The new store knows
// neither the state folder nor the callback until setUpKept has run.
void App::setCopyBudget(int64_t bytes) {
    kept_ = std::make_unique<KeptOriginals>(bytes);
    setUpKept();
}

void App::setUpKept() {
    kept_->recordFoldersIn(stateFolder_);
    tellWhenOutOfRoom();
}

// The page says once that the photos from now on cannot go back.
void App::tellWhenOutOfRoom() {
    // ctx_ is read when the event happens, not now, so registering this in the constructor works
    // although Startup fills ctx_ later.
    kept_->onOutOfRoom([this] {
        if (ctx_.emit) ctx_.emit(kUndoStoppingEvent, nlohmann::json::array());
    });
}

// The object is built directly in the caller's place and never moved. That matters because the
// constructor has already handed out a callback that captures `this`.
App NewApp() { return App(getLibDir()); }

void App::Startup(ShellContext ctx) {
    ctx_ = std::move(ctx);
    if (!ctx_.onFileDrop) return;
    ctx_.onFileDrop([this](int, int, const std::vector<std::string>& paths) {
        if (paths.empty() || !ctx_.emit) return;
        // The list is the single element of the payload, as in [["a.jpg","b.jpg"]], not spread
        // over several elements.
        ctx_.emit(kDropFilesEvent, nlohmann::json::array({paths}));
    });
}

Settings App::GetSettings() {
    std::lock_guard lock(mu_);
    return settingsFromOptions(options_);
}

Status App::SaveSettings(const Settings& s) {
    // Checked as a whole before the lock is taken, so refused settings leave the saved ones
    // entirely as they were.
    if (auto ok = checkSettings(s); !ok) return ok;
    std::lock_guard lock(mu_);
    applySettings(s, options_);
    // Calls already running run on; the new number counts for the waiting ones.
    queue_.setLimit(filesAtOnce(options_.Threads));
    return {};
}

// Refusals are answered on the caller's thread before this returns; an accepted request is
// answered later, by the job or by its being turned away. The request carries its own settings, so
// the saved options play no part in the result, only in how many files run at once.
void App::QueueCompress(CompressRequest request, CompressAnswer answer) {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return answer(fail(turnedAway(kShuttingDown)));
    }

    // A refused file need not wait for its turn.
    if (auto ok = checkSettings(request.settings); !ok) return answer(fail(ok.error()));
    if (auto ok = checkAbsolute(request.path); !ok) return answer(fail(ok.error()));
    if (!request.folder.empty()) {
        if (auto ok = checkAbsolute(request.folder); !ok) return answer(fail(ok.error()));
    }
    const std::string ext = extensionOf(request.path);
    if (!isImageExtension(ext)) return answer(fail(strprintf("不支持的文件格式: %s", ext.c_str())));

    CompressOptions options = buildOptions(request.settings);
    // Only a request that came from a folder gets a subfolder, and only in custom mode: it places
    // the result below the output folder as the photo lies below the chosen one. Replace mode has
    // no use for it.
    if (options.OutputMode == OutputMode::Custom && !request.folder.empty()) {
        auto sub = subfolderFor(request.folder, cleanPath(request.path));
        if (!sub) return answer(fail(sub.error()));
        options.OutputSubfolder = std::move(*sub);
    }
    // The answer goes once, and with it the call's stop.
    std::shared_ptr<StopSwitch> stop = addStop(request.path);
    // Shared because the job holds two functions, one to run and one for being turned away, and
    // either may have to give the answer. The stop switch is dropped first, so by the time the
    // caller hears back StopFile no longer finds this call.
    auto shared = std::make_shared<CompressAnswer>(
        [this, stop, path = request.path, answer = std::move(answer)](Result<CompressResult> r) {
            dropStop(path, stop.get());
            answer(std::move(r));
        });
    // A copy of its own, because the request is moved into the job's function below.
    std::string path = request.path;
    // A job turned away as Cancelled has two possible texts: if its own switch was thrown, the
    // user stopped this file; otherwise it was taken out of the queue by CancelQueued.
    queue_.push(CompressQueue::Job{
        std::move(path),
        [this, request = std::move(request), options = std::move(options), shared, stop] {
            (*shared)(compressNow(request, options, *stop));
        },
        [shared, stop](TurnedAway why) {
            (*shared)(fail(turnedAway(stop->requested() && why == TurnedAway::Cancelled ? kCompressStopped
                                                                                        : turnedAwayText(why))));
        },
    });
}

// Registered before the job is queued, so there is no moment at which a queued file can't be
// stopped. A path may be listed several times, once for each call on it.
std::shared_ptr<StopSwitch> App::addStop(const std::string& path) {
    auto stop = std::make_shared<StopSwitch>();
    std::lock_guard lock(stopsMu_);
    stops_.emplace(path, stop);
    return stop;
}

void App::dropStop(const std::string& path, const StopSwitch* stop) {
    std::lock_guard lock(stopsMu_);
    auto [from, to] = stops_.equal_range(path);
    for (auto it = from; it != to; ++it) {
        // Compared by pointer, not by path, so that one call ending doesn't remove the switch of
        // another call on the same file.
        if (it->second.get() != stop) continue;
        stops_.erase(it);
        return;
    }
}

// The switches are thrown before the queue is told, so a job that is still waiting is answered as
// stopped and not as cancelled. stopsMu_ is released in between because giving that answer takes
// it again in dropStop.
void App::StopFile(const std::string& path) {
    {
        std::lock_guard lock(stopsMu_);
        auto [from, to] = stops_.equal_range(path);
        for (auto it = from; it != to; ++it) it->second->request();
    }
    queue_.cancel({path});
}

// The blocking form of QueueCompress: it waits until the answer is there, including the time spent
// in the queue. Don't call it from a queued job, which could then wait for a place it occupies
// itself.
Result<CompressResult> App::CompressFile(const std::string& path, const Settings& s, const std::string& folder,
                                         bool skipMarked) {
    // Shared with the answer, which may still be returning when get() does.
    auto done = std::make_shared<std::promise<Result<CompressResult>>>();
    auto answered = done->get_future();
    QueueCompress(CompressRequest{path, s, folder, skipMarked},
                  [done](Result<CompressResult> r) { done->set_value(std::move(r)); });
    return answered.get();
}

// Gives a row that explains a failure, or nothing where there is nothing to explain. The
// compressor is made only to ask where the result would have gone; it doesn't run. The folder of
// that output goes to explainFailure along with the input.
std::optional<CompressResult> App::ExplainFailure(const CompressRequest& request, const Error& e) const {
    if (e.fault == Fault::turnedAway || e.fault == Fault::badCall) return std::nullopt;
    const std::string clean = cleanPath(request.path);
    const std::string output = NewCompressor(toolFolder_, buildOptions(request.settings)).getOutputPath(clean);
    const FailureCause why = explainFailure(e, clean, dirName(output));
    CompressResult r;
    r.OriginalSize = fileSizeOrZero(clean);
    r.OutputPath = output;
    r.Undo = "none";
    r.Cause = why.cause;
    r.Advice = why.advice;
    r.Detail = failureDetail(e.text, request.path, toolFolder_);
    return r;
}

void App::CancelQueued(const std::vector<std::string>& paths) { queue_.cancel(paths); }

// Runs one job from start to end. Both locks stay held until it returns, so recording the output
// and reading the undo state can't mix with another run on the same files.
Result<CompressResult> App::compressNow(const CompressRequest& request, CompressOptions options,
                                        const StopSwitch& stop) {
    const std::string& path = request.path;
    const std::string clean = cleanPath(path);
    Compressor compressor = NewCompressor(toolFolder_, std::move(options));
    compressor.keepOriginalsIn(kept_.get());
    const std::string output = compressor.getOutputPath(clean);
    const std::string inputKey = pathLockKey(clean);
    const std::string outputKey = pathLockKey(output);

    // Two runs on one input, or into one output, would share the work
    // folder; the later call waits for the earlier one.
    auto files = pathLocks_.acquire({inputKey, outputKey});
    if (!files) return fail(turnedAway(kShuttingDown));
    // The wait for the locks can be long, and a stop may have arrived meanwhile; nothing has been
    // touched yet.
    if (stop.requested()) return fail(turnedAway(kCompressStopped));
    // Has to be asked under the lock, since an earlier run records its output while holding the
    // same one. An output already made from a different input is not overwritten, and the message
    // names that input.
    if (auto first = outputs_.takenBy(outputKey, inputKey))
        return fail(strprintf(kOutputTaken, output.c_str(), first->c_str()));

    // Only now is the row really being compressed.
    if (ctx_.emit) ctx_.emit(kCompressStartedEvent, nlohmann::json::array({path}));
    // Read before compressing, because in replace mode the result may take the place of this file.
    const int64_t originalSize = fileSizeOrZero(path);
    auto done = compressor.Compress(CompressInput{path, nullptr, request.skipMarked, &stop});
    // The order of these tests matters. A failure after a stop request is told as stopped,
    // whatever the engine's own error says; a file declined on purpose becomes a row; what remains
    // is a real failure. A run that finished in spite of the request still counts as a success.
    if (!done && stop.requested()) return fail(turnedAway(kCompressStopped));
    if (!done && isLeftAsIs(done.error())) return leftAsItWas(originalSize, path, done.error().text);
    if (!done) return fail(done.error());
    if (done->wasMarked) {
        // Marked by another run since the page looked: untouched, no row to undo.
        CompressResult r;
        r.OriginalSize = r.CompressedSize = done->size;
        r.OutputPath = done->path;
        r.Undo = "none";
        r.Marked = true;
        return r;
    }
    const std::string& out = done->path;
    // When the engine reports another path than the planned one, the planned output was not
    // written by this run and stays free for other inputs.
    if (out == output) outputs_.record(outputKey, inputKey, path);

    CompressResult r;
    r.OriginalSize = originalSize;
    r.CompressedSize = fileSizeOrZero(out);
    r.Ratio = savedPercent(originalSize, r.CompressedSize);
    r.OutputPath = out;
    r.Quality = done->quality;
    r.Width = done->width;
    r.Height = done->height;
    r.Note = done->note;
    switch (kept_->state(clean)) {
        case UndoState::Available: r.Undo = "available"; break;
        case UndoState::Unavailable:
            r.Undo = "unavailable";
            if (const char* why = kept_->whyNotKept(clean)) r.UndoReason = why;
            break;
        case UndoState::None: r.Undo = "none"; break;
    }
    // No result took a place: the input is still the file that was there.
    const bool inputKept = cleanPath(out) == clean && (output != clean || r.Undo == "none");
    r.Unchanged = inputKept && r.CompressedSize == originalSize;
    // The identity is stored with the row so that OpenRowPicture can later tell this very file
    // from another one under the same name.
    r.Id = newRowId(Row{clean, cleanPath(out), done->identity});
    return r;
}

std::string App::newRowId(Row row) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        // Each 32-bit word gives eight digits, lowest first, so 0x1234abcd becomes "dcba4321";
        // four words make an id of 32 digits. Ids are unique by chance alone and aren't checked
        // against the table.
        uint32_t word = random();
        for (int j = 0; j < 8; ++j, word >>= 4) id += kHex[word & 15];
    }
    std::lock_guard lock(rowsMu_);
    rows_[id] = std::move(row);
    return id;
}

void App::rowsReverted(const std::string& path) {
    // A file compressed more than once has several rows, and all of them go. The ids are collected
    // under the lock but sent after it is released, so whoever receives the event may call back
    // into the rows.
    std::vector<std::string> ids;
    {
        std::lock_guard lock(rowsMu_);
        std::erase_if(rows_, [&](const auto& row) {
            if (row.second.path != path) return false;
            ids.push_back(row.first);
            return true;
        });
    }
    if (!ids.empty() && ctx_.emit) ctx_.emit(kFileRevertedEvent, nlohmann::json::array({ids}));
}

Status App::RevertFile(const std::string& path) {
    if (auto ok = checkAbsolute(path); !ok) return ok;
    const std::string clean = cleanPath(path);
    // Never while a compression of the same file runs.
    auto held = pathLocks_.acquire({pathLockKey(clean)});
    if (!held) return fail(kClosedNoRevert);
    if (auto r = kept_->revert(clean); !r) return r;
    // Reached only after a successful revert: if it fails, the rows stay and the user can try
    // again.
    rowsReverted(clean);
    return {};
}

Result<int> App::RevertAll() {
    int count = 0;
    // Works through a list taken beforehand and locks one file at a time. A file that can't be
    // reverted is left out of the count and doesn't stop the others, so this returns a number even
    // when some fail.
    for (const std::string& path : kept_->revertablePaths())
        if (RevertFile(path)) ++count;
    return count;
}

void App::ForgetRows(const std::vector<std::string>& ids) {
    // Only the rows: what was kept to take them back stays until the window
    // closes, and "全部还原" still reaches it.
    std::lock_guard lock(rowsMu_);
    for (const std::string& id : ids) rows_.erase(id);
}

Status App::CloseWindow() {
    if (!ctx_.closeWindow) return fail("窗口不可用");
    ctx_.closeWindow();
    return {};
}

bool App::UndoPossible() const { return kept_->anyRevertable(); }

int App::UndoCount() const { return static_cast<int>(kept_->revertablePaths().size()); }

// These three work from the state folder, where kept_ was told to record its folders, and not from
// kept_ itself, which knows the photos of this run.
int App::LeftOriginals() { return findLeftOriginals(stateFolder_).photos; }

Result<int> App::RestoreLeftOriginals() { return restoreLeftOriginals(stateFolder_); }

void App::DiscardLeftOriginals() { discardLeftOriginals(stateFolder_); }

Result<File> App::OpenRowPicture(const std::string& id, bool original) {
    // Copied out so that the lock isn't held while files are opened.
    Row row;
    {
        std::lock_guard lock(rowsMu_);
        auto it = rows_.find(id);
        if (it == rows_.end()) return fail("no such row");
        row = it->second;
    }
    // Anything but None goes to the store, so an original that is Unavailable gets the store's
    // answer and never falls through to the result.
    if (original && kept_->state(row.path) != UndoState::None) return kept_->openOriginal(row.path);
    // A result itself, or, where nothing was replaced (the result was not
    // smaller), the input that is then both: the file the call left there,
    // never through a link, and refused once the name holds another file (its
    // folder swapped for a link, a hard link to another photo put in its place).
    if (!row.result || (original && row.path != row.output)) return fail(kPictureGone);
    // The folder is opened first and the file inside it by its bare name, so a change to the path
    // in between can't lead elsewhere.
    auto folder = openFolder(dirName(row.output));
    if (!folder) return fail(folder.error());
    auto file = openEntryForReading(*folder, baseName(row.output));
    if (!file) return fail(file.error());
    // Asks the open file and not its name, so the file that is compared is the very one returned.
    auto st = statFile(*file);
    if (!st || st->identity != *row.result) return fail(kPictureGone);
    return file;
}

void App::HideTooltip() {
    if (ctx_.hideTooltip) ctx_.hideTooltip();
}

// Takes a row's id instead of a path, so the page can only show outputs that a run of this session
// made.
Status App::ShowInFolder(const std::string& id) {
    std::string output;
    {
        std::lock_guard lock(rowsMu_);
        auto it = rows_.find(id);
        if (it == rows_.end()) return fail("这一行的文件已不在本次的列表中");
        output = it->second.output;
    }
    if (!ctx_.showInFolder) return fail("无法打开文件管理器");
    return ctx_.showInFolder(output);
}

Result<std::vector<std::string>> App::SelectFiles() {
    if (!ctx_.openFiles) return fail("文件对话框不可用");
    return ctx_.openFiles(OpenFilesDialog{"选择图片文件", "图片文件", imageFilePattern()});
}

Result<std::string> App::SelectDirectory() {
    if (!ctx_.chooseFolder) return fail("目录对话框不可用");
    return ctx_.chooseFolder("选择输出目录");
}

// An error means that the dialog failed or isn't there. No value means that there is nothing to
// add: no folder was named, or it holds no images.
Result<std::optional<FolderFiles>> App::SelectDirectoryFiles() {
    if (!ctx_.chooseFolder) return fail("目录对话框不可用");
    Result<std::string> dir = ctx_.chooseFolder("选择包含图片的目录");
    if (!dir) return fail(dir.error());
    if (dir->empty()) return std::nullopt;
    std::vector<std::string> found = imagesBelow(*dir);
    if (found.empty()) return std::nullopt;
    return FolderFiles{*dir, std::move(found)};
}

std::optional<FolderFiles> App::FolderImages(const std::string& path) {
    if (!isAbsolutePath(path) || !dirExists(path)) return std::nullopt;
    std::vector<std::string> found = imagesBelow(path);
    if (found.empty()) return std::nullopt;
    return FolderFiles{path, std::move(found)};
}

Result<FileInfo> App::GetFileInfo(const std::string& path) {
    if (auto ok = checkAbsolute(path); !ok) return fail(ok.error());
    auto st = statPath(path);
    if (!st) return fail(st.error());
    return FileInfo{st->size};
}

// A relative path is answered with no instead of an error, as it would depend on the process's
// working folder.
bool App::IsDirectory(const std::string& path) { return isAbsolutePath(path) && dirExists(path); }

// The qualifier is needed: without it the name would mean this method, which would call itself
// without end.
bool App::IsCompressed(const std::string& path) { return isAbsolutePath(path) && glimsor::IsCompressed(path); }

// The order matters. New calls are refused first; then waiting jobs and waits for a lock are
// ended, so that waitIdle isn't held up by them; then the caller's function gets its chance to
// stop what runs. kept_ is cleared only once the queue is idle, because running compressions still
// use it.
void App::Shutdown(const std::function<void()>& stopRunning) {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    queue_.close();
    pathLocks_.close();
    if (stopRunning) stopRunning();
    queue_.waitIdle();
    // The window is closing: everything kept for undo goes.
    kept_->clear();
    std::lock_guard lock(rowsMu_);
    rows_.clear();
}

}  // namespace glimsor
