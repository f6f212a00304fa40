#include "engine/work_files.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "common/strformat.hpp"
#include "engine/kept_originals.hpp"
#include "engine/logger.hpp"
#include "engine/paths.hpp"
#include "platform/files.hpp"

namespace glimsor {

namespace {

inline constexpr const char* kRecoveredLog = "已从上次中断留下的备份恢复原文件: %s";
inline constexpr const char* kRecoveryFailedLog = "无法从备份恢复原文件: %s";
inline constexpr const char* kCreateFailed = "创建输出文件失败: %s";

bool sameOwner(const FileStat& a, const FileStat& b) {
    return a.owner.has_value() == b.owner.has_value() && (!a.owner || a.owner->user == b.owner->user);
}

// Earlier builds kept the original under "<name>.glimsor-backup" while the tools
// worked; a run killed then left the only copy of the original there. Give it
// back. Only a regular file of the photo's own owner counts: in a folder that
// others can write, no one may plant a "backup" that then replaces a photo of
// someone else.
void recoverInterruptedRun(const File& folder, const std::string& name, const std::string& path) {
    auto input = statEntry(folder, name);
    if (!input || !*input) return;
    const FileStat& in = **input;
    auto part = statEntry(folder, name + kBackupPartSuffix);
    if (part && *part && (*part)->isRegular() && sameOwner(**part, in))
        (void)removeEntry(folder, name + kBackupPartSuffix);

    const std::string backup = name + kBackupSuffix;
    auto st = statEntry(folder, backup);
    if (!st || !*st || !(*st)->isRegular() || !sameOwner(**st, in)) return;
    // Killed before the result replaced the input: both names are one file.
    if ((*st)->identity == in.identity) {
        (void)removeEntry(folder, backup);
        return;
    }
    if (renameEntry(folder, backup, folder, name))
        LogError(kRecoveredLog, path.c_str());
    else
        LogError(kRecoveryFailedLog, (path + kBackupSuffix).c_str());
}

// Work and undo folders left by killed runs go the first time a run works in their
// folder; one listing per folder and process.
void removeAbandonedWorkOnce(const File& folder) {
    static std::mutex mu;
    static std::set<std::pair<uint64_t, uint64_t>> seen;
    auto st = statFile(folder);
    if (!st) return;
    {
        std::lock_guard lock(mu);
        if (!seen.insert({st->identity.device, st->identity.index}).second) return;
    }
    removeAbandonedFolders(folder, kWorkFolderPrefix);
    // Originals a killed window kept for undo: no one can put them back now.
    removeAbandonedFolders(folder, kUndoFolderPrefix);
}

}  // namespace

Result<InputFile> openInput(const std::string& path, const char* failureText) {
    auto toolFailure = [&](const Error& e) {
        return Error::wrap(strprintf("%s: \n%s", failureText, e.text.c_str()), e);
    };
    auto notRegular = [&] { return Error::plain(strprintf(kNotRegularFile, path.c_str())); };

    InputFile in;
    in.path = path;
    in.name = baseName(path);
    auto folder = openFolder(dirName(path));
    if (!folder) return fail(toolFailure(folder.error()));
    in.folder = std::move(*folder);

    // Links, folders, FIFOs and devices are never compressed: writing the result
    // would replace a link by a file, and reading a FIFO would never end. Looked
    // at before opening, so that no device is ever opened.
    auto before = statEntry(in.folder, in.name);
    if (before && *before && !(*before)->isRegular()) return fail(notRegular());
    recoverInterruptedRun(in.folder, in.name, path);

    auto file = openEntryForReading(in.folder, in.name);
    if (!file) {
        auto now = statEntry(in.folder, in.name);
        if (now && *now && !(*now)->isRegular()) return fail(notRegular());
        return fail(toolFailure(file.error()));
    }
    in.file = std::move(*file);
    auto st = statFile(in.file);
    if (!st) return fail(toolFailure(st.error()));
    in.stat = *st;

    // Two copies of the program on one file would each replace it with their own
    // result, from inputs that may already differ.
    auto locked = tryLockExclusive(in.file);
    if (!locked) return fail(toolFailure(locked.error()));
    if (!*locked) return fail(strprintf(kFileBusy, path.c_str()));
    // The name may have moved on meanwhile (the copy that held the lock has just
    // put its result there); that newer file is not this run's to touch.
    if (!inputUnchanged(in)) return fail(strprintf(kFileBusy, path.c_str()));
    return in;
}

bool inputUnchanged(const InputFile& in) {
    auto there = statEntry(in.folder, in.name);
    auto now = statFile(in.file);
    return there && *there && now && (*there)->identity == in.stat.identity && now->size == in.stat.size &&
           now->modifiedNs == in.stat.modifiedNs;
}

Result<WorkPlan> planWork(const InputFile& in, const std::string& output) {
    WorkPlan p;
    auto out = statPath(output);
    p.replacesInput = output == in.path || (out && out->identity == in.stat.identity);
    p.target = p.replacesInput ? in.path : output;
    p.targetName = baseName(p.target);
    if (!p.replacesInput) {
        auto folder = openFolder(dirName(output));
        if (!folder) return fail(Error::wrap(strprintf(kCreateFailed, folder.error().text.c_str()), folder.error()));
        p.outputFolder = std::move(*folder);
    }
    const File& folder = p.targetFolder(in);
    removeAbandonedWorkOnce(folder);
    auto work = PrivateFolder::create(folder, dirName(p.target), kWorkFolderPrefix);
    if (!work) return fail(Error::wrap(strprintf(kCreateFailed, work.error().text.c_str()), work.error()));
    p.work = std::move(*work);
    // A short fixed name: the tools never see the user's name, however long or
    // odd, and a walk of the folder meanwhile never takes it for an image.
    p.workName = "work";
    return p;
}

}  // namespace glimsor
