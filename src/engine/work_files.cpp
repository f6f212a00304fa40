#include "engine/work_files.hpp"

#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/kept_originals.hpp"
#include "engine/logger.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "engine/undo_sessions.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace glimsor {

namespace {

// Holds the program's own folders beside a synced tree, where the state folder cannot.
constexpr const char* kOutsideSyncFolder = ".glimsor-work";

// No build of this program keeps a copy of the original beside it while the
// tools work, so a "<name>.glimsor-backup" is the user's own file, whatever it
// holds and however old: it is never touched. Noted once per file and process,
// in case it is what someone looks for.
void noteBackupBeside(const File& folder, const std::string& name, const std::string& path) {
    static std::mutex mu;
    static std::set<std::string> noted;
    auto st = statEntry(folder, name + kBackupSuffix);
    if (!st || !*st) return;
    const std::string backup = path + kBackupSuffix;
    {
        std::lock_guard lock(mu);
        if (!noted.insert(backup).second) return;
    }
    LogError(kBackupLeftLog, backup.c_str());
}

// The folder a walk has already swept (removeAbandonedWork) as it passed.
bool sweptByWalk(const InputFile& in, const WorkPlan& p) {
    if (!in.walked) return false;
    if (p.replacesInput) return true;
    auto target = statFile(p.outputFolder);
    auto source = statFile(in.folder);
    return target && source && target->identity == source->identity;
}

// Sweeping lists the whole folder, and a window given the thousands of photos
// of one folder would list it once for each. So a folder is swept once per
// process, known by its identity and the time it was made: a new folder given
// a removed one's number was made at another time. Where the file system
// keeps no such time, the folder is swept every time.
bool firstSweepOf(const File& folder) {
    auto st = statFile(folder);
    auto born = birthTimeNs(folder);
    if (!st || !born) return true;
    static std::mutex mu;
    static std::set<std::tuple<uint64_t, uint64_t, int64_t>> swept;
    std::lock_guard lock(mu);
    return swept.emplace(st->identity.device, st->identity.index, *born).second;
}

// Reads the whole file and forgets it: a sync client downloads a file whose
// contents are online only when it is read.
Status readThrough(const File& f) {
    std::vector<char> buf(1 << 20);
    for (int64_t at = 0;;) {
        auto n = readAt(f, at, buf.data(), buf.size());
        if (!n) return fail(n.error());
        if (*n < buf.size()) return {};
        at += static_cast<int64_t>(*n);
    }
}

// Where the program's own folders for `folder` go instead of beside it: `place`
// (open, named `path`), where no cloud service syncs it and it is on the same
// file system (a rename and a second name reach only as far as theirs).
std::optional<OwnPlace> servingPlace(const File& folder, File place, std::string path) {
    if (inCloudSyncedFolder(place)) return std::nullopt;
    auto a = statFile(folder), b = statFile(place);
    if (!a || !b || a->identity.device != b->identity.device) return std::nullopt;
    return OwnPlace{std::move(place), std::move(path)};
}

std::optional<OwnPlace> placeInStateFolder(const File& folder) {
    const std::string state = applicationStateFolder();
    if (state.empty()) return std::nullopt;
    const std::string own = joinPath(state, "work");
    if (!makeDirs(own, 0700)) return std::nullopt;
    auto there = openFolder(own);
    if (!there) return std::nullopt;
    return servingPlace(folder, std::move(*there), own);
}

// The state folder is on another disk, or synced itself: the program's own
// folder in the nearest folder above `folderPath` that no cloud service syncs
// (the one that holds the synced tree). None where every folder up to the
// root is synced, where a volume mounted on the way parts the photos from it, or
// where nothing can be made there.
std::optional<OwnPlace> placeAboveSyncedTree(const File& folder, const std::string& folderPath) {
    std::string at = isAbsolutePath(folderPath) ? folderPath : joinPath(currentFolder(), folderPath);
    auto self = statFile(folder);
    if (!isAbsolutePath(at) || !self) return std::nullopt;
    for (std::string up = dirName(at); up != at; at = up, up = dirName(up)) {
        auto above = openFolder(up);
        if (!above) return std::nullopt;
        auto st = statFile(*above);
        if (!st || st->identity.device != self->identity.device) return std::nullopt;
        if (inCloudSyncedFolder(*above)) continue;
        auto own = openOwnFolder(*above, up, kOutsideSyncFolder);
        if (!own) return std::nullopt;
        return servingPlace(folder, std::move(*own), joinPath(up, kOutsideSyncFolder));
    }
    return std::nullopt;
}

}  // namespace

Result<InputFile> openInput(const std::string& path, const OpenFolder* folder, const char* failureText,
                            bool downloadCloud) {
    auto toolFailure = [&](const Error& e) {
        return Error::wrap(strprintf("%s: \n%s", failureText, e.text.c_str()), e);
    };
    auto notRegular = [&] { return Error::plain(strprintf(kNotRegularFile, path.c_str())); };

    InputFile in;
    in.path = path;
    in.name = baseName(path);
    in.walked = folder != nullptr;
    if (folder) {
        auto own = duplicateHandle(folder->handle);
        if (!own) return fail(toolFailure(own.error()));
        in.folder = std::move(*own);
    } else {
        auto opened = openFolder(dirName(path));
        if (!opened) return fail(toolFailure(opened.error()));
        in.folder = std::move(*opened);
    }

    // Links, folders, FIFOs and devices are never compressed: writing the result
    // would replace a link by a file, and reading a FIFO would never end. Looked
    // at before opening, so that no device is ever opened.
    auto before = statEntry(in.folder, in.name);
    if (before && *before && !(*before)->isRegular()) return fail(notRegular());
    // Opening or reading would download it, and compressing would upload it
    // again: it stays in the cloud, unless the user asked for it.
    const bool cloud = before && *before && (*before)->onlineOnly;
    if (cloud && !downloadCloud) return fail(leftAsIs(strprintf(kOnlineOnly, path.c_str())));
    noteBackupBeside(in.folder, in.name, path);

    auto file = openEntryForReading(in.folder, in.name);
    if (!file) {
        auto now = statEntry(in.folder, in.name);
        if (now && *now && !(*now)->isRegular()) return fail(notRegular());
        return fail(toolFailure(file.error()));
    }
    in.file = std::move(*file);
    // Downloaded before it is looked at: downloading moves its change time,
    // which would otherwise read as an edit made while it was compressed.
    if (cloud) {
        if (auto read = readThrough(in.file); !read) return fail(toolFailure(read.error()));
    }
    auto st = statFile(in.file);
    if (!st) return fail(toolFailure(st.error()));
    in.stat = *st;

    // Two copies of the program on one file would each replace it with their own
    // result, from inputs that may already differ.
    auto locked = tryLockExclusive(in.file);
    if (!locked) return fail(toolFailure(locked.error()));
    if (!*locked) return fail(Error::of(Fault::inUse, strprintf(kFileBusy, path.c_str())));
    in.lock = std::move(**locked);
    // The name may have moved on meanwhile (the copy that held the lock has just
    // put its result there); that newer file is not this run's to touch.
    if (!inputUnchanged(in)) return fail(Error::of(Fault::inUse, strprintf(kFileBusy, path.c_str())));
    return in;
}

bool inputUnchanged(const InputFile& in) {
    auto there = statEntry(in.folder, in.name);
    auto now = statFile(in.file);
    return there && *there && now && (*there)->identity == in.stat.identity && now->size == in.stat.size &&
           now->modifiedNs == in.stat.modifiedNs && now->changedNs == in.stat.changedNs;
}

Result<WorkPlan> planWork(const InputFile& in, const std::string& output, const std::string& toolDir,
                          bool makeOutputFolder) {
    WorkPlan p;
    auto out = statPath(output);
    p.replacesInput = output == in.path || (out && out->identity == in.stat.identity);
    // The other names would keep the old bytes and the new file take up room
    // of its own: the saving reported would be a loss.
    if (p.replacesInput && in.stat.links > 1)
        return fail(leftAsIs(strprintf(kHardLinked, in.path.c_str()), Fault::hardLinked));
    p.target = p.replacesInput ? in.path : output;
    p.targetName = baseName(p.target);
    if (!p.replacesInput) {
        // Made only now, so that a file refused before leaves no folder behind.
        const Status made = makeOutputFolder ? makeDirs(dirName(output), 0755) : Status{};
        auto folder = openFolder(dirName(output));
        if (!folder) {
            // Why it could not be made says more than that it is missing.
            const Error why = made ? folder.error() : made.error();
            return fail(Error::wrap(strprintf(kCreateFailed, why.text.c_str()), why));
        }
        p.outputFolder = std::move(*folder);
        // Known before any tool runs; looked at again right before the result takes the name.
        if (auto earlier = earlierResultAt(p); !earlier) return fail(earlier.error());
    }
    const File& folder = p.targetFolder(in);
    auto outside = placeOutsideCloud(folder, dirName(p.target));
    auto work = outside ? PrivateFolder::create(outside->folder, outside->path, kWorkFolderPrefix)
                        : PrivateFolder::create(folder, dirName(p.target), kWorkFolderPrefix);
    if (!work) return fail(Error::wrap(strprintf(kCreateFailed, work.error().text.c_str()), work.error()));
    p.work = std::move(*work);
    // Work folders of killed runs go the first time a run works beside them.
    if (!sweptByWalk(in, p) && firstSweepOf(folder)) removeAbandonedWork(folder, outside ? nullptr : &p.work);
    if (outside && firstSweepOf(outside->folder)) removeAbandonedWork(outside->folder, &p.work);
    if (toolsWorkInToolFolder()) {
        auto tools = openFolder(toolDir);
        if (!tools) return fail(Error::wrap(strprintf(kCreateFailed, tools.error().text.c_str()), tools.error()));
        auto toolWork = PrivateFolder::create(*tools, toolDir, kWorkFolderPrefix);
        if (!toolWork)
            return fail(Error::wrap(strprintf(kCreateFailed, toolWork.error().text.c_str()), toolWork.error()));
        p.toolWork = std::move(*toolWork);
    }
    // A short fixed name: the tools never see the user's name, however long or
    // odd, and a walk of the folder meanwhile never takes it for an image.
    p.workName = "work";
    return p;
}

Result<std::optional<InputFile>> earlierResultAt(const WorkPlan& p) {
    const char* target = p.target.c_str();
    auto there = statEntry(p.outputFolder, p.targetName);
    if (!there) return fail(Error::wrap(strprintf(kCreateFailed, there.error().text.c_str()), there.error()));
    if (!*there) return std::optional<InputFile>{};
    // A folder or a link at that name is the user's as much as a photo is.
    if (!(*there)->isRegular()) return fail(strprintf(kOutputNotOurs, target));
    InputFile earlier;
    earlier.path = p.target;
    earlier.name = p.targetName;
    auto folder = duplicateHandle(p.outputFolder);
    auto file = folder ? openEntryForReading(p.outputFolder, p.targetName) : Result<File>(fail(folder.error()));
    auto st = file ? statFile(*file) : Result<FileStat>(fail(file.error()));
    if (!st || st->identity != (*there)->identity || !IsCompressed(*file))
        return fail(strprintf(kOutputNotOurs, target));
    earlier.folder = std::move(*folder);
    earlier.file = std::move(*file);
    earlier.stat = *st;
    return std::optional<InputFile>{std::move(earlier)};
}

Status bringIntoWork(WorkPlan& plan, int64_t size) {
    if (!plan.toolWork) return {};
    auto from = openEntryForReading(plan.toolWork.handle(), plan.workName);
    if (!from) return fail(from.error());
    auto to = createEntry(plan.work.handle(), plan.workName, 0600);
    if (!to) return fail(Error::wrap(strprintf(kCreateFailed, to.error().text.c_str()), to.error()));
    auto copied = copyData(*from, *to, size);
    if (!copied) return fail(Error::wrap(strprintf(kWriteFailed, copied.error().text.c_str()), copied.error()));
    if (*copied != size) return fail(Error::plain(strprintf(kWriteFailed, "read: the result got shorter")));
    if (auto closed = closeFile(*to); !closed)
        return fail(Error::wrap(strprintf(kCloseFailed, closed.error().text.c_str()), closed.error()));
    from->reset();
    plan.toolWork.remove();
    return {};
}

std::optional<OwnPlace> placeOutsideCloud(const File& folder, const std::string& folderPath) {
    if (!inCloudSyncedFolder(folder)) return std::nullopt;
    if (auto state = placeInStateFolder(folder)) return state;
    return placeAboveSyncedTree(folder, folderPath);
}

void removeAbandonedWork(const File& folder, const PrivateFolder* made) {
    removeAbandonedFolders(folder, kWorkFolderPrefix, made);
    // Originals a killed window kept for undo go only once no record lists
    // them: while one does, the next window offers them back.
    const std::string state = applicationStateFolder();
    removeAbandonedFolders(folder, kUndoFolderPrefix, made,
                           [&](const std::string& name) { return sparedUndoFolder(state, name); });
}

}  // namespace glimsor
