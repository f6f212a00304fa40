#pragma once
// The window's undo: the originals of the photos that it replaced in place,
// kept until the window closes, and the results it wrote elsewhere (WebP
// beside the photo, the custom folder) with the earlier results of the
// program whose names they took (kept as originals are), so that every
// compression of the session can be taken back. The command line keeps nothing.
//
// An original is kept in a private folder beside its photo (PrivateFolder,
// prefix kUndoFolderPrefix): as a second name of the same file where the file
// system allows it, and otherwise as a copy, within a byte budget per session.
// Either way it holds the original's size on that file system until the
// window closes (a second name keeps the old blocks from being freed when the
// result takes the photo's name), so an original is kept only while its file
// system still has room for that, for the next result and for other programs;
// else the photo is compressed without a way back, and says why. A photo is
// put back only while it is still exactly the result this session wrote
// (identity, size, times of change, mark), by one rename of the kept original
// over it, or where nothing is at its name any more (deleted since), by a
// second name that is made only where no file has taken the name.
//
// The folders go when the value goes (the window's end). Each kept original
// has its photo's name, and a record lists the folders (undo_sessions.hpp), so
// that after a crash the next window can put them back; a run that works in a
// folder sweeps only what a killed run left there that no record lists
// (work_files.cpp).
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

struct InputFile;
class UndoSessionRecord;

// Name prefix of the private folders that hold kept originals.
inline constexpr const char* kUndoFolderPrefix = ".glimsor-undo-";
// Copies (where no second name can be made) of one session, in bytes.
inline constexpr int64_t kDefaultCopyBudget = int64_t{2} << 30;
// Descriptors left to everything else (tool runs, the window) when undo
// folders, two descriptors each for the session, are held open.
inline constexpr uint64_t kDescriptorsForOthers = 512;
// What keeping an original leaves free for other programs: a twentieth of the
// file system, at most this.
inline constexpr int64_t kRoomForOthers = int64_t{256} << 20;

enum class UndoState {
    None,         // nothing of this session to take back
    Available,    // revert puts the original back or removes the result
    Unavailable,  // replaced, but the original could not be kept
};

class KeptOriginals {
public:
    struct UndoFolder;
    struct Record;

    // What the engine holds between keeping an original and placing the
    // result; dropped without being placed, it gives the kept original up.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& o) noexcept { *this = std::move(o); }
        Ticket& operator=(Ticket&& o) noexcept;
        ~Ticket();

    private:
        friend class KeptOriginals;
        KeptOriginals* owner_ = nullptr;
        std::shared_ptr<UndoFolder> folder_;
        std::string keptName_;
        FileStat original_;
        int64_t copied_ = 0;
        bool reuse_ = false;             // the input is this session's own result: its original stays
        const char* notKept_ = nullptr;  // replaced without a way back: why
        bool elsewhere_ = false;         // the result goes elsewhere; what is kept is the earlier result there
    };

    explicit KeptOriginals(int64_t copyBudget = kDefaultCopyBudget);
    ~KeptOriginals();
    KeptOriginals(const KeptOriginals&) = delete;
    KeptOriginals& operator=(const KeptOriginals&) = delete;

    // ---- the engine, from any thread -----------------------------------------
    // Right before a result replaces the (open, unchanged) input.
    Ticket beforeReplace(const InputFile& in);
    // Right before a result of `in` takes a name elsewhere (WebP beside it,
    // the custom folder) that holds `earlier`, an earlier result of the
    // program, or nothing (null): the earlier result is kept as an original is.
    Ticket beforeOverwrite(const InputFile& in, const InputFile* earlier);
    // Right after the final rename put `result` at `target` (the input's own
    // path, or a new file elsewhere).
    void placed(Ticket ticket, const InputFile& in, const std::string& target, const Result<FileStat>& placedState);

    // ---- the window; paths as the engine cleans them --------------------------
    UndoState state(const std::string& path) const;
    // Why a photo replaced in place, or the earlier result at a name written
    // elsewhere, cannot go back (nullptr when it can).
    const char* whyNotKept(const std::string& path) const;
    // Called once, the first time an original is not kept for lack of room,
    // before that photo is replaced (from the engine's thread).
    void onOutOfRoom(std::function<void()> notice);
    // Puts the original back (and removes the results written elsewhere).
    Status revert(const std::string& path);
    // Every path with something to take back.
    std::vector<std::string> revertablePaths() const;
    bool anyRevertable() const;
    // The pictures of the comparison: the original as it was, the result as it is.
    Result<File> openOriginal(const std::string& path) const;
    // Gives every kept original up and removes the folders.
    void clear();

    int64_t copiedBytes() const;
    // Lists every undo folder in a record in `stateFolder` (undo_sessions.hpp),
    // so that a crash does not lose what is kept; the record goes with clear().
    void recordFoldersIn(const std::string& stateFolder);

private:
    Result<std::shared_ptr<UndoFolder>> folderFor(const InputFile& in);  // under mu_
    void giveUp(Ticket& t);                                              // under mu_ or not
    bool keptAgain(const InputFile& in, Ticket& t);                      // under mu_
    void notKept(Ticket& t, const char* why);                            // not under mu_
    // Keeps `file` for the ticket: a second name, else a copy (not under mu_).
    void keepFile(Ticket& t, const InputFile& file);
    void placedElsewhere(Record& r, Ticket& t, const std::string& target, const FileStat& st);  // under mu_

    const int64_t copyBudget_;
    const size_t folderLimit_;
    mutable std::mutex mu_;
    std::function<void()> outOfRoom_;
    bool outOfRoomTold_ = false;
    int64_t copied_ = 0;
    std::unique_ptr<UndoSessionRecord> record_;
    std::map<std::tuple<uint64_t, uint64_t, uint64_t>, std::shared_ptr<UndoFolder>> folders_;
    std::map<std::string, std::shared_ptr<Record>> records_;
};

}  // namespace glimsor
