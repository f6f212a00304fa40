// One file through the engine: open and lock the input, run its encoder into a
// private work folder, then size check, mark, mode and owner, flush and one
// rename (work_files.hpp).
#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/kept_originals.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

inline constexpr const char* kUnsupportedFormat = "不支持的图片格式: %s";
inline constexpr const char* kMarkFailed = "追加压缩标记失败: %s: %s";
inline constexpr const char* kReplaceFailed = "替换原文件失败: %s";
inline constexpr const char* kWriteFailed = "写入输出文件失败: %s";

Error wrapped(const char* format, const Error& cause) {
    return Error::wrap(strprintf(format, cause.text.c_str()), cause);
}

}  // namespace

Result<std::string> Compressor::Compress(const std::string& rawPath) const {
    const std::string path = cleanPath(rawPath);
    const std::string ext = extensionOf(path);
    if (!isImageExtension(ext)) return fail(strprintf(kUnsupportedFormat, ext.c_str()));

    auto input = openInput(path, failureWording(opts_.Format, ext));
    if (!input) return fail(input.error());
    auto result = encode(*input);
    if (!result) return fail(result.error());
    return keep(*input, *result);
}

// Everything here acts on the handle of the file the tool wrote, and the user's
// files change only at the final rename.
Result<std::string> Compressor::keep(InputFile& input, WorkResult& result) const {
    const WorkPlan& plan = result.plan;
    // Same format: a result that, mark included, would be larger than the
    // original never takes a place (neither the input's nor a name in the output
    // folder); the input then stays as it is, unmarked. An empty input has no
    // size to keep.
    const int64_t markedSize = result.size + static_cast<int64_t>(kTrailer.size());
    if (opts_.Format == CompressFormat::Original && input.stat.size > 0 && markedSize > input.stat.size)
        return input.path;

    if (auto marked = markCompressed(result.file); !marked)
        return fail(
            Error::wrap(strprintf(kMarkFailed, plan.target.c_str(), marked.error().text.c_str()), marked.error()));
    const char* placeFailed = plan.replacesInput ? kReplaceFailed : kWriteFailed;
    // A result that replaces the input takes its permission bits and owner; every
    // result is on disk before its name is, so a crash never leaves an empty file
    // where a photo was.
    Status synced = plan.replacesInput ? adoptModeOwnerAndSync(result.file, input.stat) : syncFile(result.file);
    if (!synced) return fail(wrapped(placeFailed, synced.error()));
    // Someone else changed the photo while the tools worked (an editor saved it,
    // say): their version stays.
    if (plan.replacesInput && !inputUnchanged(input)) return fail(strprintf(kInputChanged, input.path.c_str()));
    // Windows replaces no file that is open, whatever it shares; the checks on
    // this handle are done. (Another copy of the program that locks the old
    // file now finds its name moved on, and leaves it.)
    // Undo in the window: the original is kept before its name moves on (a
    // ticket that is never placed gives it up again).
    KeptOriginals::Ticket kept =
        keeper_ && plan.replacesInput ? keeper_->beforeReplace(input) : KeptOriginals::Ticket{};
    if (plan.replacesInput) input.file.reset();
    if (auto r = renameEntry(plan.work.handle(), plan.workName, plan.targetFolder(input), plan.targetName); !r)
        return fail(wrapped(placeFailed, r.error()));
    if (keeper_) keeper_->placed(std::move(kept), input, plan.target, result.file);
    return plan.target;
}

}  // namespace glimsor
