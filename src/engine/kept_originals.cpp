#include "engine/kept_originals.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "common/strformat.hpp"
#include "engine/logger.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "engine/undo_sessions.hpp"
#include "engine/user_paths.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/system.hpp"

namespace glimsor {

namespace {

// The result a kept file replaces on its way back, set aside in the undo
// folder for a moment; no photo is named so.
constexpr const char* kPutBackAside = ".replaced~";

std::tuple<uint64_t, uint64_t, uint64_t> key(const FileIdentity& id) { return {id.device, id.index, id.high}; }

// The file is still the one that was put there: same file, same size, no
// change of contents or of anything the system keeps about it since.
bool sameState(const FileStat& now, const FileStat& then) {
    return now.isRegular() && now.identity == then.identity && now.size == then.size &&
           now.modifiedNs == then.modifiedNs && now.changedNs == then.changedNs;
}

// `name` in `folder` is still exactly the result this session placed, mark included.
bool stillPlaced(const File& folder, const std::string& name, const FileStat& placed) {
    auto st = statEntry(folder, name);
    if (!st || !*st || !sameState(**st, placed)) return false;
    auto f = openEntryForReading(folder, name);
    if (!f) return false;
    auto held = statFile(*f);
    return held && sameState(*held, placed) && IsCompressed(*f);
}

// Keeping `size` more bytes (a copy takes them at once, a second name keeps
// the original's from being freed) still leaves room on the file system of
// `folder` for the next result, as large as this photo at most, and for other
// programs. Where the system does not say, it is kept, as before.
bool roomToKeep(const File& folder, int64_t size, bool copy) {
    auto space = diskSpaceOf(folder);
    if (!space) return true;
    const int64_t others = std::min(kRoomForOthers, space->total / 20);
    return space->available >= size + others + (copy ? size : 0);
}

Error revertFailed(const std::string& path, const Error& e) {
    return Error::wrap(strprintf(kRevertFailed, path.c_str(), userReason(e).c_str()), e);
}

// `name` still holds exactly what this session placed there, or nothing at
// all (`gone`: deleted since); with `parent`, the folder is still that one.
bool checkPutBack(const File& folder, const std::string& name, const FileStat& placed, const FileIdentity* parent,
                  bool& gone) {
    if (parent) {
        auto id = statFile(folder);
        if (!id || id->identity != *parent) return false;
    }
    auto there = statEntry(folder, name);
    if (!there) return false;
    gone = !*there;
    return gone || stillPlaced(folder, name, placed);
}

// What was kept is still there as it was kept.
bool keptIntact(const File& folder, const std::string& name, const FileIdentity& id, int64_t size) {
    auto kept = statEntry(folder, name);
    return kept && *kept && (*kept)->identity == id && (*kept)->size == size;
}

// What replaced the photo hands back to the kept file what it took over from
// the photo (security, streams, attributes, creation time), as replacing it
// did; what goes aside is only this session's result. Nothing is left open, as
// Windows replaces no open file.
Status replaceResult(const File& keptFolder, const std::string& keptName, const File& folder, const std::string& name) {
    {
        auto result = openEntryForReading(folder, name);
        auto kept = openEntryForTimes(keptFolder, keptName);
        // The replace itself carries them where the system does; this is for where it does not.
        if (result && kept) (void)copyExtendedAttributes(*result, *kept);
    }
    const std::string aside = keptName + kPutBackAside;
    if (auto r = replaceEntry(keptFolder, keptName, folder, name, aside); !r) return r;
    (void)removeEntry(keptFolder, aside);
    return {};
}

// Puts a kept file back at `name`: over this session's result, checked just
// before, or, where nothing is at the name any more, only while that stays
// so. Errors name `path`.
Status putBack(const File& keptFolder, const std::string& keptName, const File& folder, const std::string& name,
               bool nameFree, const std::string& path) {
    std::optional<FileStat> keptStat;
    if (auto kept = openEntryForReading(keptFolder, keptName))
        if (auto st = statFile(*kept)) keptStat = *st;
    bool linked = false;
    if (nameFree) {
        // A second name is never made over a file that took the name meanwhile.
        auto link = linkEntry(keptFolder, keptName, folder, name);
        linked = link && *link;
        if (!linked) {
            auto there = statEntry(folder, name);
            if (!there || *there) return fail(strprintf(kChangedSince, path.c_str()));
            if (!link) return fail(revertFailed(path, link.error()));
        }
        if (linked) (void)removeEntry(keptFolder, keptName);
    }
    if (!linked) {
        auto mv = nameFree ? renameEntry(keptFolder, keptName, folder, name)
                           : replaceResult(keptFolder, keptName, folder, name);
        if (!mv) return fail(revertFailed(path, mv.error()));
    }
    // Some file systems (FAT through FUSE) date a renamed file anew, and
    // may not show it at once, and a replace keeps the time of neither for
    // certain; the original goes back with its own time.
    if (keptStat) {
        auto back = openEntryForTimes(folder, name);
        auto backStat = back ? statFile(*back) : Result<FileStat>(fail("no handle"));
        // Where file IDs follow the entry (FAT), the move gave it another one.
        const bool same = backStat && (backStat->identity == keptStat->identity ||
                                       (backStat->identityFollowsEntry && backStat->size == keptStat->size));
        if (same && backStat->modifiedNs != keptStat->modifiedNs) (void)setModifiedTime(*back, keptStat->modifiedNs);
    }
    return {};
}

Status copyOriginal(const InputFile& in, const File& folder, const std::string& name) {
    auto out = createEntry(folder, name, 0600);
    if (!out) return fail(out.error());
    auto copied = copyData(in.file, *out);
    if (!copied) return fail(copied.error());
    if (*copied != in.stat.size) return fail("size changed while copying");
    if (auto t = copyTimes(in.file, *out); !t) return t;
    // Its owner where the process may give it; the copy is put back only by
    // this user's own revert.
    (void)setOwner(*out, in.stat);
    if (auto m = setMode(*out, in.stat.mode); !m) return m;
    if (auto m = syncFile(*out); !m) return m;
    return closeFile(*out);
}

}  // namespace

struct KeptOriginals::UndoFolder {
    PrivateFolder folder;
    FileIdentity parent;  // the photos' folder
    // Under mu_: the uses it has now. One on a disk that the user may take
    // out is let go when it has none (PrivateFolder::letGo), and opened again
    // by its path for the next.
    int users = 0;
};

namespace {

// Under mu_.
Status useFolder(KeptOriginals::UndoFolder& f) {
    if (f.users == 0) {
        if (auto back = f.folder.takeBack(); !back) return back;
    }
    ++f.users;
    return {};
}

void doneWithFolder(KeptOriginals::UndoFolder& f) {
    if (--f.users == 0) f.folder.letGo();
}

// One use for as long as it lives (under mu_).
class FolderUse {
public:
    explicit FolderUse(KeptOriginals::UndoFolder* f) : folder_(f) {
        if (folder_) status_ = useFolder(*folder_);
    }
    FolderUse(FolderUse&& o) noexcept : folder_(std::exchange(o.folder_, nullptr)), status_(std::move(o.status_)) {}
    FolderUse& operator=(FolderUse&&) = delete;
    ~FolderUse() {
        if (folder_ && status_) doneWithFolder(*folder_);
    }
    const Status& status() const { return status_; }

private:
    KeptOriginals::UndoFolder* folder_;
    Status status_;
};

// A kept file that goes: its folder is opened for it, where it still can be.
void removeKept(const std::shared_ptr<KeptOriginals::UndoFolder>& f, const std::string& name) {
    if (!f || name.empty()) return;
    FolderUse use(f.get());
    if (use.status()) (void)removeEntry(f->folder.handle(), name);
}

// Why the kept file cannot be reached: the disk is out or another one, in
// the system's words; else the folder that held it is gone.
Error unreachable(const std::string& path, const Error& e) {
    const SystemFault fault = systemFault(e);
    if (fault == SystemFault::DiskGone || fault == SystemFault::DiskChanged) return revertFailed(path, e);
    return Error::plain(strprintf(kKeptOriginalGone, path.c_str()));
}

}  // namespace

struct KeptOriginals::Record {
    FileStat input;  // the input as this session first compressed it

    // Replaced in place: the result now at the path, and the kept original.
    bool replaced = false;
    bool notKept = false;
    const char* whyNotKept = nullptr;
    FileStat placedStat;
    std::shared_ptr<UndoFolder> folder;
    std::string keptName;
    FileIdentity keptId;
    int64_t keptSize = 0;
    int64_t copied = 0;

    // Written elsewhere: WebP beside the input, or into the custom folder.
    struct Made {
        std::string target;
        FileStat stat;
        // The earlier result of the program that this one took the name of:
        // kept (earlierFolder set), not kept (why: nothing may then be put
        // back), or none.
        std::shared_ptr<UndoFolder> earlierFolder;
        std::string earlierName;
        FileIdentity earlierId;
        int64_t earlierSize = 0;
        int64_t earlierCopied = 0;
        const char* earlierNotKept = nullptr;
    };
    std::vector<Made> made;

    const char* whyNoWayBack() const {
        if (replaced && notKept) return whyNotKept ? whyNotKept : kKeepFailed;
        for (const auto& m : made)
            if (m.earlierNotKept) return m.earlierNotKept;
        return nullptr;
    }
};

KeptOriginals::Ticket::~Ticket() {
    if (owner_) owner_->giveUp(*this);
}

// A moved-from ticket holds nothing, so it gives nothing up.
KeptOriginals::Ticket& KeptOriginals::Ticket::operator=(Ticket&& o) noexcept {
    if (this == &o) return *this;
    if (owner_) owner_->giveUp(*this);
    owner_ = std::exchange(o.owner_, nullptr);
    folder_ = std::move(o.folder_);
    keptName_ = std::exchange(o.keptName_, {});
    original_ = o.original_;
    copied_ = std::exchange(o.copied_, 0);
    reuse_ = std::exchange(o.reuse_, false);
    notKept_ = std::exchange(o.notKept_, nullptr);
    elsewhere_ = std::exchange(o.elsewhere_, false);
    return *this;
}

KeptOriginals::KeptOriginals(int64_t copyBudget)
    : copyBudget_(copyBudget),
      folderLimit_(static_cast<size_t>(std::max<uint64_t>(allowManyOpenFiles(), 2 * kDescriptorsForOthers) / 2 -
                                       kDescriptorsForOthers / 2)) {}

void KeptOriginals::onOutOfRoom(std::function<void()> notice) {
    std::lock_guard lock(mu_);
    outOfRoom_ = std::move(notice);
}

KeptOriginals::~KeptOriginals() { clear(); }

Result<std::shared_ptr<KeptOriginals::UndoFolder>> KeptOriginals::folderFor(const InputFile& in) {
    auto st = statFile(in.folder);
    if (!st) return fail(st.error());
    auto& slot = folders_[key(st->identity)];
    if (slot) {
        if (useFolder(*slot)) return slot;
        // Its undo folder is gone: a new one takes its place; what the old one keeps stays its records'.
        slot.reset();
    }
    if (folders_.size() > folderLimit_) {
        folders_.erase(key(st->identity));
        return fail("no more folders can be held open");
    }
    // Beside the photos, unless a cloud service would upload what it keeps.
    auto outside = placeOutsideCloud(in.folder, dirName(in.path));
    const File& where = outside ? outside->folder : in.folder;
    auto made = PrivateFolder::create(where, outside ? outside->path : dirName(in.path), kUndoFolderPrefix,
                                      onRemovableDisk(where));
    if (!made) {
        folders_.erase(key(st->identity));
        return fail(made.error());
    }
    slot = std::make_shared<UndoFolder>(UndoFolder{std::move(*made), st->identity, 1});
    if (record_) record_->add(slot->folder.path(), dirName(in.path));
    return slot;
}

void KeptOriginals::giveUp(Ticket& t) {
    if (t.folder_ && !t.keptName_.empty()) (void)removeEntry(t.folder_->folder.handle(), t.keptName_);
    if (t.copied_ > 0 || t.folder_) {
        std::lock_guard lock(mu_);
        copied_ -= t.copied_;
        if (t.folder_) doneWithFolder(*t.folder_);
    }
    t.folder_.reset();
    t.keptName_.clear();
    t.copied_ = 0;
    t.owner_ = nullptr;
}

// Under mu_. The input is this session's own result again: its original stays
// kept (true). Edited since: what was kept is no longer its original.
bool KeptOriginals::keptAgain(const InputFile& in, Ticket& t) {
    auto it = records_.find(in.path);
    if (it == records_.end() || !it->second->replaced) return false;
    Record& r = *it->second;
    if (sameState(in.stat, r.placedStat)) {
        t.reuse_ = true;
        return true;
    }
    removeKept(r.folder, r.keptName);
    copied_ -= r.copied;
    r.replaced = false;
    r.notKept = false;
    r.whyNotKept = nullptr;
    r.folder.reset();
    r.keptName.clear();
    r.copied = 0;
    return false;
}

// The photo goes on without a way back. The first time for lack of room, the
// window hears it before the photo is replaced.
void KeptOriginals::notKept(Ticket& t, const char* why) {
    giveUp(t);
    t.notKept_ = why;
    std::function<void()> notice;
    {
        std::lock_guard lock(mu_);
        if (why == kNoRoomToKeep && !outOfRoomTold_) {
            outOfRoomTold_ = true;
            notice = outOfRoom_;
        }
    }
    if (notice) notice();
}

KeptOriginals::Ticket KeptOriginals::beforeReplace(const InputFile& in) {
    Ticket t;
    t.owner_ = this;
    t.original_ = in.stat;
    {
        std::lock_guard lock(mu_);
        if (keptAgain(in, t)) return t;
    }
    keepFile(t, in);
    return t;
}

KeptOriginals::Ticket KeptOriginals::beforeOverwrite(const InputFile& in, const InputFile* earlier) {
    Ticket t;
    t.elsewhere_ = true;
    if (!earlier) return t;
    {
        std::lock_guard lock(mu_);
        // Compressed again into the same name: what was there before this
        // session is still what goes back.
        if (auto it = records_.find(in.path); it != records_.end()) {
            for (const auto& m : it->second->made) {
                if (m.target == earlier->path && sameState(earlier->stat, m.stat)) {
                    t.reuse_ = true;
                    return t;
                }
            }
        }
    }
    t.owner_ = this;
    t.original_ = earlier->stat;
    keepFile(t, *earlier);
    return t;
}

void KeptOriginals::keepFile(Ticket& t, const InputFile& in) {
    std::shared_ptr<UndoFolder> folder;
    {
        std::unique_lock lock(mu_);
        // Looked at before a folder is made: a full disk gets none.
        if (!roomToKeep(in.folder, in.stat.size, false)) {
            lock.unlock();
            notKept(t, kNoRoomToKeep);
            return;
        }
        auto f = folderFor(in);
        if (!f) {
            LogError(kKeepFailedLog, in.path.c_str(), f.error().text.c_str());
            t.owner_ = nullptr;
            t.notKept_ = kKeepFailed;
            return;
        }
        folder = *f;
        // The photo's own name: after a crash, the name alone says where it goes back.
        t.keptName_ = in.name;
    }
    t.folder_ = folder;
    const File& kept = folder->folder.handle();

    // A second name of the same file: the final rename then only moves the
    // photo's name on, and the original's bytes stay where they are.
    auto linked = linkEntry(in.folder, in.name, kept, t.keptName_);
    if (linked && *linked) {
        auto st = statEntry(kept, t.keptName_);
        if (st && *st && (*st)->identity == in.stat.identity) return;
        (void)removeEntry(kept, t.keptName_);  // the name moved on meanwhile; copy the open file
    } else if (!linked) {
        LogError(kKeepFailedLog, in.path.c_str(), linked.error().text.c_str());
    }

    if (!roomToKeep(in.folder, in.stat.size, true)) {
        notKept(t, kNoRoomToKeep);
        return;
    }
    {
        std::lock_guard lock(mu_);
        if (copied_ + in.stat.size > copyBudget_) {
            doneWithFolder(*t.folder_);
            t.folder_.reset();
            t.keptName_.clear();
            t.notKept_ = kCopyBudgetUsed;
            t.owner_ = nullptr;
            return;
        }
        copied_ += in.stat.size;
        t.copied_ = in.stat.size;
    }
    if (auto c = copyOriginal(in, kept, t.keptName_); !c) {
        LogError(kKeepFailedLog, in.path.c_str(), c.error().text.c_str());
        notKept(t, kKeepFailed);
    }
}

void KeptOriginals::placed(Ticket t, const InputFile& in, const std::string& target, const Result<FileStat>& st) {
    std::lock_guard lock(mu_);
    auto& slot = records_[in.path];
    if (!slot) {
        slot = std::make_shared<Record>();
        slot->input = in.stat;
    }
    Record& r = *slot;
    if (t.elsewhere_) {
        if (st) placedElsewhere(r, t, target, *st);
        return;
    }
    r.replaced = true;
    if (!st) {
        // The result cannot be told from a later edit; nothing may be put back over it.
        r.notKept = true;
        r.whyNotKept = kKeepFailed;
        return;
    }
    r.placedStat = *st;
    if (t.reuse_) return;
    if (t.notKept_ || !t.folder_) {
        r.notKept = true;
        r.whyNotKept = t.notKept_ ? t.notKept_ : kKeepFailed;
        return;
    }
    auto kept = statEntry(t.folder_->folder.handle(), t.keptName_);
    if (!kept || !*kept) {
        r.notKept = true;
        r.whyNotKept = kKeepFailed;
        return;  // the ticket gives the rest up
    }
    r.notKept = false;
    r.whyNotKept = nullptr;
    doneWithFolder(*t.folder_);
    r.folder = std::move(t.folder_);
    r.keptName = std::move(t.keptName_);
    r.keptId = (*kept)->identity;
    r.keptSize = t.original_.size;
    r.copied = std::exchange(t.copied_, 0);
    t.owner_ = nullptr;
}

void KeptOriginals::placedElsewhere(Record& r, Ticket& t, const std::string& target, const FileStat& st) {
    Record::Made m;
    m.target = target;
    m.stat = st;
    auto old = std::find_if(r.made.begin(), r.made.end(), [&](const Record::Made& o) { return o.target == target; });
    if (old != r.made.end()) {
        if (t.reuse_) {
            m.earlierFolder = std::move(old->earlierFolder);
            m.earlierName = std::move(old->earlierName);
            m.earlierId = old->earlierId;
            m.earlierSize = old->earlierSize;
            m.earlierCopied = old->earlierCopied;
            m.earlierNotKept = old->earlierNotKept;
        } else if (old->earlierFolder) {
            // Changed since: what was kept is no longer what this name held.
            removeKept(old->earlierFolder, old->earlierName);
            copied_ -= old->earlierCopied;
        }
        r.made.erase(old);
    }
    if (t.notKept_) m.earlierNotKept = t.notKept_;
    if (t.folder_ && !t.keptName_.empty()) {
        auto kept = statEntry(t.folder_->folder.handle(), t.keptName_);
        if (kept && *kept) {
            doneWithFolder(*t.folder_);
            m.earlierFolder = std::move(t.folder_);
            m.earlierName = std::move(t.keptName_);
            m.earlierId = (*kept)->identity;
            m.earlierSize = t.original_.size;
            m.earlierCopied = std::exchange(t.copied_, 0);
            t.owner_ = nullptr;
        } else {
            m.earlierNotKept = kKeepFailed;  // the ticket gives the rest up
        }
    }
    r.made.push_back(std::move(m));
}

UndoState KeptOriginals::state(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return UndoState::None;
    const Record& r = *it->second;
    if (r.whyNoWayBack()) return UndoState::Unavailable;
    return r.replaced || !r.made.empty() ? UndoState::Available : UndoState::None;
}

const char* KeptOriginals::whyNotKept(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return nullptr;
    return it->second->whyNoWayBack();
}

Status KeptOriginals::revert(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return fail(strprintf(kNothingToRevert, path.c_str()));
    Record& r = *it->second;
    if (r.replaced && r.notKept) return fail(strprintf(kOriginalNotKept, path.c_str()));
    for (const auto& m : r.made)
        if (m.earlierNotKept) return fail(strprintf(kOriginalNotKept, m.target.c_str()));

    // Everything is checked before anything is touched. The undo folders
    // first: on a disk taken out (or another one in its place) they say so.
    std::vector<FolderUse> uses;
    if (r.replaced) uses.emplace_back(r.folder.get());
    for (const auto& m : r.made) uses.emplace_back(m.earlierFolder.get());
    for (size_t i = 0; i < uses.size(); ++i)
        if (!uses[i].status())
            return fail(unreachable(i == 0 && r.replaced ? path : r.made[i - (r.replaced ? 1 : 0)].target,
                                    uses[i].status().error()));
    File photos;
    bool photoGone = false;
    const std::string name = baseName(path);
    if (r.replaced) {
        auto folder = openFolder(dirName(path));
        if (!folder) return fail(revertFailed(path, folder.error()));
        photos = std::move(*folder);
        if (!checkPutBack(photos, name, r.placedStat, &r.folder->parent, photoGone))
            return fail(strprintf(kChangedSince, path.c_str()));
        if (!keptIntact(r.folder->folder.handle(), r.keptName, r.keptId, r.keptSize))
            return fail(strprintf(kKeptOriginalGone, path.c_str()));
    }
    std::vector<File> madeFolders;
    std::vector<bool> madeGone;
    for (const auto& m : r.made) {
        auto folder = openFolder(dirName(m.target));
        bool gone = false;
        const FileIdentity* parent = m.earlierFolder ? &m.earlierFolder->parent : nullptr;
        if (!folder || !checkPutBack(*folder, baseName(m.target), m.stat, parent, gone))
            return fail(strprintf(kChangedSince, m.target.c_str()));
        if (m.earlierFolder && !keptIntact(m.earlierFolder->folder.handle(), m.earlierName, m.earlierId, m.earlierSize))
            return fail(strprintf(kKeptOriginalGone, m.target.c_str()));
        madeFolders.push_back(std::move(*folder));
        madeGone.push_back(gone);
    }

    for (size_t i = 0; i < r.made.size(); ++i) {
        const Record::Made& m = r.made[i];
        const std::string made = baseName(m.target);
        Status done;
        if (m.earlierFolder) {
            done =
                putBack(m.earlierFolder->folder.handle(), m.earlierName, madeFolders[i], made, madeGone[i], m.target);
        } else if (!madeGone[i]) {
            if (auto rm = removeEntry(madeFolders[i], made); !rm) done = fail(revertFailed(m.target, rm.error()));
        }
        if (!done) {
            r.made.erase(r.made.begin(), r.made.begin() + static_cast<std::ptrdiff_t>(i));
            return fail(done.error());
        }
        copied_ -= m.earlierCopied;
    }
    r.made.clear();
    if (r.replaced) {
        if (auto back = putBack(r.folder->folder.handle(), r.keptName, photos, name, photoGone, path); !back)
            return back;
        copied_ -= r.copied;
    }
    records_.erase(it);
    return {};
}

std::vector<std::string> KeptOriginals::revertablePaths() const {
    std::vector<std::string> paths;
    std::lock_guard lock(mu_);
    for (const auto& [path, r] : records_)
        if (!r->whyNoWayBack() && (r->replaced || !r->made.empty())) paths.push_back(path);
    return paths;
}

bool KeptOriginals::anyRevertable() const { return !revertablePaths().empty(); }

Result<File> KeptOriginals::openOriginal(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return fail(strprintf(kNothingToRevert, path.c_str()));
    const Record& r = *it->second;
    if (r.replaced) {
        if (r.notKept) return fail(strprintf(kOriginalNotKept, path.c_str()));
        FolderUse use(r.folder.get());
        if (!use.status()) return fail(unreachable(path, use.status().error()));
        return openEntryForReading(r.folder->folder.handle(), r.keptName);
    }
    // Written elsewhere: the input itself is the original, while it is the same file.
    auto folder = openFolder(dirName(path));
    if (!folder) return fail(folder.error());
    auto f = openEntryForReading(*folder, baseName(path));
    if (!f) return fail(f.error());
    auto st = statFile(*f);
    if (!st || st->identity != r.input.identity) return fail(strprintf(kChangedSince, path.c_str()));
    return f;
}

void KeptOriginals::clear() {
    std::lock_guard lock(mu_);
    records_.clear();
    folders_.clear();
    copied_ = 0;
    if (record_) record_->remove();
}

void KeptOriginals::recordFoldersIn(const std::string& stateFolder) {
    std::lock_guard lock(mu_);
    record_ = std::make_unique<UndoSessionRecord>(stateFolder);
}

int64_t KeptOriginals::copiedBytes() const {
    std::lock_guard lock(mu_);
    return copied_;
}

}  // namespace glimsor
