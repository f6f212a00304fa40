#include "engine/undo_sessions.hpp"

#include <functional>
#include <optional>
#include <random>
#include <utility>

#include "engine/kept_originals.hpp"
#include "engine/logger.hpp"
#include "engine/messages.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/folder_mark.hpp"
#include "platform/private_folder.hpp"

namespace glimsor {

namespace {

constexpr std::string_view kHeader = "glimsor undo folders 1";
constexpr const char* kRecordPrefix = "undo-";
constexpr const char* kListSuffix = ".folders";
constexpr const char* kLockSuffix = ".lock";

// One folder a line: its path, and where its photos' folder is not the one
// above it, a tab and that folder's path. A line break, tab or backslash in a
// name is written escaped.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string unescaped(std::string_view line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            out += line[i] == 'n' ? '\n' : line[i] == 't' ? '\t' : line[i];
        } else {
            out += line[i];
        }
    }
    return out;
}

std::optional<std::string> readWhole(const File& folder, const std::string& name) {
    auto f = openEntryForReading(folder, name);
    if (!f) return std::nullopt;
    std::string text;
    char buf[16384];
    for (;;) {
        auto n = readAt(*f, static_cast<int64_t>(text.size()), buf, sizeof buf);
        if (!n) return std::nullopt;
        text.append(buf, *n);
        if (*n < sizeof buf) return text;
    }
}

// An undo folder a record lists, and the folder of the photos it keeps originals of.
struct RecordedFolder {
    std::string undo;
    std::string photos;
};

RecordedFolder parseFolderLine(std::string_view line) {
    const size_t tab = line.find('\t');
    RecordedFolder f{unescaped(line.substr(0, tab)), {}};
    f.photos = tab == std::string_view::npos ? dirName(f.undo) : unescaped(line.substr(tab + 1));
    return f;
}

std::vector<RecordedFolder> parseFolders(const std::string& text) {
    std::vector<RecordedFolder> folders;
    size_t at = text.find('\n');
    if (at == std::string::npos || std::string_view(text).substr(0, at) != kHeader) return folders;
    for (size_t next; (next = text.find('\n', at + 1)) != std::string::npos; at = next)
        if (next > at + 1) folders.push_back(parseFolderLine(std::string_view(text).substr(at + 1, next - at - 1)));
    return folders;
}

// One record in the state folder, as found.
struct FoundRecord {
    std::string name;  // without extension
    std::vector<RecordedFolder> folders;
    std::optional<FileLock> held;  // taken: its session no longer runs
    File lockFile;
};

std::vector<std::string> recordNames(const std::string& stateFolder) {
    std::vector<std::string> names;
    walkTree(stateFolder, [&](const WalkEntry& e) {
        if (!e.folder) return WalkNext::Go;  // the state folder itself
        const std::string_view n = e.name;
        if (e.stat && e.stat->isRegular() && n.starts_with(kRecordPrefix) && n.ends_with(kListSuffix))
            names.emplace_back(n.substr(0, n.size() - std::string_view(kListSuffix).size()));
        return WalkNext::PassOver;
    });
    return names;
}

// Every record, or only those whose session no longer runs (each then held
// locked, so that a second window does not work on it at the same time).
std::vector<FoundRecord> findRecords(const std::string& stateFolder, bool ended) {
    std::vector<FoundRecord> found;
    if (stateFolder.empty()) return found;
    auto dir = openFolder(stateFolder);
    if (!dir) return found;
    for (const std::string& name : recordNames(stateFolder)) {
        FoundRecord r;
        r.name = name;
        if (ended) {
            auto lockFile = openEntryForReading(*dir, name + kLockSuffix);
            if (lockFile) {
                auto lock = tryLockExclusive(*lockFile);
                if (!lock || !*lock) continue;  // its session still runs
                r.lockFile = std::move(*lockFile);
                r.held = std::move(*lock);
            }
        }
        auto text = readWhole(*dir, name + kListSuffix);
        if (!text) continue;
        r.folders = parseFolders(*text);
        found.push_back(std::move(r));
    }
    return found;
}

void removeRecord(const std::string& stateFolder, FoundRecord& r) {
    auto dir = openFolder(stateFolder);
    if (!dir) return;
    (void)removeEntry(*dir, r.name + kListSuffix);
    r.held.reset();
    r.lockFile.reset();
    (void)removeEntry(*dir, r.name + kLockSuffix);
}

// What `fn` is handed for each original kept in one undo folder.
struct KeptEntry {
    const File& photos;  // the photos' folder
    const File& undo;
    const std::string& name;  // of the photo, and of its original in `undo`
    const FileStat& kept;
    std::string photoPath;
};

// What an undo folder of a record holds once its kept originals were visited.
enum class FolderLeft {
    Nothing,      // gone, or only its mark: it and the record may go
    Originals,    // something is still kept there
    Unreachable,  // its photos' folder is there but cannot be opened now
};

// Visits the kept originals of the undo folder `f`, when it is still a real
// folder of this program's (not a link, holding its mark).
FolderLeft forEachKept(const RecordedFolder& f, const std::function<void(const KeptEntry&)>& fn) {
    const std::string& path = f.undo;
    const std::string base = baseName(path);
    if (!base.starts_with(kUndoFolderPrefix)) return FolderLeft::Nothing;
    auto photos = openFolder(f.photos);
    // A folder deleted since took its kept originals with it.
    if (!photos) return pathMissing(f.photos) ? FolderLeft::Nothing : FolderLeft::Unreachable;
    auto above = dirName(path) == f.photos ? duplicateHandle(*photos) : openFolder(dirName(path));
    if (!above) return pathMissing(dirName(path)) ? FolderLeft::Nothing : FolderLeft::Unreachable;
    auto st = statEntry(*above, base);
    if (!st) return FolderLeft::Unreachable;
    if (!*st || !(*st)->isDirectory()) return FolderLeft::Nothing;
    bool left = false;
    walkTree(path, [&](const WalkEntry& e) {
        if (!e.folder) {
            const bool ours = e.stat && e.stat->identity == (*st)->identity;
            return ours ? WalkNext::Go : WalkNext::Stop;
        }
        if (e.folder->identity != (*st)->identity || !readFolderMark(e.folder->handle)) return WalkNext::Stop;
        if (e.name == kFolderMarkName) return WalkNext::Go;
        if (!e.stat || !e.stat->isRegular()) {
            left = true;
            return WalkNext::PassOver;
        }
        fn(KeptEntry{*photos, e.folder->handle, e.name, *e.stat, joinPath(f.photos, e.name)});
        auto still = statEntry(e.folder->handle, e.name);
        if (!still || *still) left = true;
        return WalkNext::Go;
    });
    return left ? FolderLeft::Originals : FolderLeft::Nothing;
}

// Removes the undo folder at `path` and what it holds, when no one holds it.
void removeUndoFolder(const std::string& path) {
    auto photos = openFolder(dirName(path));
    if (!photos) return;
    const std::string base = baseName(path);
    removeAbandonedFolders(*photos, kUndoFolderPrefix, nullptr, [&](const std::string& name) { return name != base; });
}

// The place of the photo holds this program's result (not the original
// itself) or nothing: the original may go back there.
bool mayGoBack(const KeptEntry& k) {
    auto now = statEntry(k.photos, k.name);
    if (!now) return false;
    if (!*now) return true;
    if (!(*now)->isRegular() || (*now)->identity == k.kept.identity) return false;
    auto f = openEntryForReading(k.photos, k.name);
    return f && IsCompressed(*f);
}

bool putBack(const KeptEntry& k) {
    if (!mayGoBack(k)) return false;
    auto moved = renameEntry(k.undo, k.name, k.photos, k.name);
    if (!moved) {
        LogError(kRevertFailed, k.photoPath.c_str(), moved.error().text.c_str());
        return false;
    }
    // A file system that dates a renamed file anew (FAT through FUSE).
    if (auto back = openEntryForReading(k.photos, k.name); back) {
        auto st = statFile(*back);
        if (st && st->modifiedNs != k.kept.modifiedNs) (void)setModifiedTime(*back, k.kept.modifiedNs);
    }
    return true;
}

std::string randomRecordName() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string name = kRecordPrefix;
    for (int i = 0; i < 4; ++i) {
        uint32_t word = random();
        for (int j = 0; j < 4; ++j, word >>= 4) name += kHex[word & 15];
    }
    return name;
}

}  // namespace

UndoSessionRecord::UndoSessionRecord(std::string stateFolder) : stateFolder_(std::move(stateFolder)) {}

UndoSessionRecord::~UndoSessionRecord() { remove(); }

void UndoSessionRecord::add(const std::string& undoFolder, const std::string& photosFolder) {
    if (stateFolder_.empty() || broken_) return;
    folders_.emplace_back(undoFolder, photosFolder);
    if (auto w = write(); !w) {
        broken_ = true;
        LogError(kRecordFailedLog, stateFolder_.c_str(), w.error().text.c_str());
    }
}

Status UndoSessionRecord::write() {
    if (auto made = makeDirs(stateFolder_, 0700); !made) return made;
    auto dir = openFolder(stateFolder_);
    if (!dir) return fail(dir.error());
    if (name_.empty()) {
        const std::string name = randomRecordName();
        auto f = createEntry(*dir, name + kLockSuffix, 0600);
        if (!f) return fail(f.error());
        auto lock = tryLockExclusive(*f);
        if (!lock || !*lock) return fail("no lock on the record");
        name_ = name;
        lockFile_ = std::move(*f);
        lock_ = std::move(**lock);
    }
    std::string text = std::string(kHeader) + "\n";
    for (const auto& [undo, photos] : folders_)
        text += escaped(undo) + (photos == dirName(undo) ? "" : "\t" + escaped(photos)) + "\n";
    // Written whole beside it, then renamed over it: a crash leaves the old
    // record or the new one, never part of one.
    const std::string next = name_ + kListSuffix + ".new";
    (void)removeEntry(*dir, next);
    auto f = createEntry(*dir, next, 0600);
    if (!f) return fail(f.error());
    if (auto w = writeAll(*f, text.data(), text.size()); !w) return w;
    if (auto s = syncFile(*f); !s) return s;
    if (auto c = closeFile(*f); !c) return c;
    return renameEntry(*dir, next, *dir, name_ + kListSuffix);
}

void UndoSessionRecord::remove() {
    if (name_.empty()) return;
    FoundRecord r{name_, {}, std::move(lock_), std::move(lockFile_)};
    removeRecord(stateFolder_, r);
    name_.clear();
    folders_.clear();
}

LeftOriginals findLeftOriginals(const std::string& stateFolder) {
    LeftOriginals left;
    for (auto& r : findRecords(stateFolder, true)) {
        int kept = 0;
        bool done = true;
        for (const auto& folder : r.folders)
            if (forEachKept(folder, [&](const KeptEntry&) { ++kept; }) != FolderLeft::Nothing) done = false;
        // Nothing of it is left anywhere: the record has done its work.
        if (done) removeRecord(stateFolder, r);
        left.photos += kept;
    }
    return left;
}

int restoreLeftOriginals(const std::string& stateFolder) {
    int restored = 0;
    for (auto& r : findRecords(stateFolder, true)) {
        bool done = true;
        for (const auto& folder : r.folders) {
            switch (forEachKept(folder, [&](const KeptEntry& k) { restored += putBack(k) ? 1 : 0; })) {
                case FolderLeft::Nothing: removeUndoFolder(folder.undo); break;
                case FolderLeft::Originals:
                case FolderLeft::Unreachable: done = false; break;
            }
        }
        if (done) removeRecord(stateFolder, r);
    }
    return restored;
}

// The user's word: what those sessions kept goes, and with it their records.
void discardLeftOriginals(const std::string& stateFolder) {
    for (auto& r : findRecords(stateFolder, true)) {
        for (const auto& folder : r.folders) removeUndoFolder(folder.undo);
        removeRecord(stateFolder, r);
    }
}

bool sparedUndoFolder(const std::string& stateFolder, const std::string& name) {
    for (const auto& r : findRecords(stateFolder, false))
        for (const auto& folder : r.folders)
            if (baseName(folder.undo) == name) return true;
    return false;
}

}  // namespace glimsor
