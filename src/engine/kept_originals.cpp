#include "engine/kept_originals.hpp"

#include <algorithm>
#include <utility>

#include "common/strformat.hpp"
#include "engine/logger.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "engine/user_paths.hpp"
#include "engine/work_files.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/system.hpp"

namespace glimsor {

namespace {

std::pair<uint64_t, uint64_t> key(const FileIdentity& id) { return {id.device, id.index}; }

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
};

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
    };
    std::vector<Made> made;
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
    if (slot) return slot;
    if (folders_.size() > folderLimit_) {
        folders_.erase(key(st->identity));
        return fail("no more folders can be held open");
    }
    auto made = PrivateFolder::create(in.folder, dirName(in.path), kUndoFolderPrefix);
    if (!made) {
        folders_.erase(key(st->identity));
        return fail(made.error());
    }
    slot = std::make_shared<UndoFolder>(UndoFolder{std::move(*made), st->identity});
    return slot;
}

void KeptOriginals::giveUp(Ticket& t) {
    if (t.folder_ && !t.keptName_.empty()) (void)removeEntry(t.folder_->folder.handle(), t.keptName_);
    if (t.copied_ > 0) {
        std::lock_guard lock(mu_);
        copied_ -= t.copied_;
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
    if (r.folder && !r.keptName.empty()) (void)removeEntry(r.folder->folder.handle(), r.keptName);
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
    std::shared_ptr<UndoFolder> folder;
    {
        std::unique_lock lock(mu_);
        if (keptAgain(in, t)) return t;
        // Looked at before a folder is made: a full disk gets none.
        if (!roomToKeep(in.folder, in.stat.size, false)) {
            lock.unlock();
            notKept(t, kNoRoomToKeep);
            return t;
        }
        auto f = folderFor(in);
        if (!f) {
            LogError(kKeepFailedLog, in.path.c_str(), f.error().text.c_str());
            t.owner_ = nullptr;
            t.notKept_ = kKeepFailed;
            return t;
        }
        folder = *f;
        t.keptName_ = std::to_string(++nextName_);
    }
    t.folder_ = folder;
    const File& kept = folder->folder.handle();

    // A second name of the same file: the final rename then only moves the
    // photo's name on, and the original's bytes stay where they are.
    auto linked = linkEntry(in.folder, in.name, kept, t.keptName_);
    if (linked && *linked) {
        auto st = statEntry(kept, t.keptName_);
        if (st && *st && (*st)->identity == in.stat.identity) return t;
        (void)removeEntry(kept, t.keptName_);  // the name moved on meanwhile; copy the open file
    } else if (!linked) {
        LogError(kKeepFailedLog, in.path.c_str(), linked.error().text.c_str());
    }

    if (!roomToKeep(in.folder, in.stat.size, true)) {
        notKept(t, kNoRoomToKeep);
        return t;
    }
    {
        std::lock_guard lock(mu_);
        if (copied_ + in.stat.size > copyBudget_) {
            t.folder_.reset();
            t.keptName_.clear();
            t.notKept_ = kCopyBudgetUsed;
            t.owner_ = nullptr;
            return t;
        }
        copied_ += in.stat.size;
        t.copied_ = in.stat.size;
    }
    if (auto c = copyOriginal(in, kept, t.keptName_); !c) {
        LogError(kKeepFailedLog, in.path.c_str(), c.error().text.c_str());
        notKept(t, kKeepFailed);
    }
    return t;
}

void KeptOriginals::placed(Ticket t, const InputFile& in, const std::string& target, const Result<FileStat>& st) {
    const bool replaced = t.owner_ != nullptr || t.reuse_ || t.notKept_;
    std::lock_guard lock(mu_);
    auto& slot = records_[in.path];
    if (!slot) {
        slot = std::make_shared<Record>();
        slot->input = in.stat;
    }
    Record& r = *slot;
    if (!replaced) {
        if (!st) return;
        std::erase_if(r.made, [&](const Record::Made& m) { return m.target == target; });
        r.made.push_back({target, *st});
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
    r.folder = std::move(t.folder_);
    r.keptName = std::move(t.keptName_);
    r.keptId = (*kept)->identity;
    r.keptSize = t.original_.size;
    r.copied = std::exchange(t.copied_, 0);
    t.owner_ = nullptr;
}

UndoState KeptOriginals::state(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return UndoState::None;
    const Record& r = *it->second;
    if (r.replaced && r.notKept) return UndoState::Unavailable;
    return r.replaced || !r.made.empty() ? UndoState::Available : UndoState::None;
}

const char* KeptOriginals::whyNotKept(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end() || !it->second->replaced || !it->second->notKept) return nullptr;
    return it->second->whyNotKept ? it->second->whyNotKept : kKeepFailed;
}

Status KeptOriginals::revert(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = records_.find(path);
    if (it == records_.end()) return fail(strprintf(kNothingToRevert, path.c_str()));
    Record& r = *it->second;
    if (r.replaced && r.notKept) return fail(strprintf(kOriginalNotKept, path.c_str()));
    auto failed = [](const std::string& p, const Error& e) {
        return fail(Error::wrap(strprintf(kRevertFailed, p.c_str(), userReason(e).c_str()), e));
    };

    // Everything is checked before anything is touched.
    File photos;
    const std::string name = baseName(path);
    if (r.replaced) {
        auto folder = openFolder(dirName(path));
        if (!folder) return failed(path, folder.error());
        photos = std::move(*folder);
        auto id = statFile(photos);
        if (!id || id->identity != r.folder->parent || !stillPlaced(photos, name, r.placedStat))
            return fail(strprintf(kChangedSince, path.c_str()));
        auto kept = statEntry(r.folder->folder.handle(), r.keptName);
        if (!kept || !*kept || (*kept)->identity != r.keptId || (*kept)->size != r.keptSize)
            return fail(strprintf(kKeptOriginalGone, path.c_str()));
    }
    std::vector<File> madeFolders;
    for (const auto& m : r.made) {
        auto folder = openFolder(dirName(m.target));
        if (!folder || !stillPlaced(*folder, baseName(m.target), m.stat))
            return fail(strprintf(kChangedSince, m.target.c_str()));
        madeFolders.push_back(std::move(*folder));
    }

    for (size_t i = 0; i < r.made.size(); ++i) {
        if (auto rm = removeEntry(madeFolders[i], baseName(r.made[i].target)); !rm) {
            r.made.erase(r.made.begin(), r.made.begin() + static_cast<std::ptrdiff_t>(i));
            return failed(r.made.front().target, rm.error());
        }
    }
    r.made.clear();
    if (r.replaced) {
        auto kept = openEntryForReading(r.folder->folder.handle(), r.keptName);
        auto keptStat = kept ? statFile(*kept) : Result<FileStat>(fail("no handle"));
        if (auto mv = renameEntry(r.folder->folder.handle(), r.keptName, photos, name); !mv)
            return failed(path, mv.error());
        copied_ -= r.copied;
        // Some file systems (FAT through FUSE) date a renamed file anew, and
        // may not show it at once; the original goes back with its own time.
        if (keptStat) {
            auto back = openEntryForReading(photos, name);
            auto backStat = back ? statFile(*back) : Result<FileStat>(fail("no handle"));
            if (backStat && backStat->identity == statFile(*kept).value_or(FileStat{}).identity &&
                backStat->modifiedNs != keptStat->modifiedNs)
                (void)setModifiedTime(*back, keptStat->modifiedNs);
        }
    }
    records_.erase(it);
    return {};
}

std::vector<std::string> KeptOriginals::revertablePaths() const {
    std::vector<std::string> paths;
    std::lock_guard lock(mu_);
    for (const auto& [path, r] : records_)
        if (!(r->replaced && r->notKept) && (r->replaced || !r->made.empty())) paths.push_back(path);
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
}

int64_t KeptOriginals::copiedBytes() const {
    std::lock_guard lock(mu_);
    return copied_;
}

}  // namespace glimsor
