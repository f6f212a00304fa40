#pragma once
// The window's undo: the originals of the photos that it replaced in place,
// kept until the window closes, and the results it wrote elsewhere (WebP
// beside the photo, the custom folder), so that every compression of the
// session can be taken back. The command line keeps nothing.
//
// An original is kept in a private folder beside its photo (PrivateFolder,
// prefix kUndoFolderPrefix): as a second name of the same file where the file
// system allows it, which costs no space at all, and otherwise as a copy,
// within a byte budget per session. A photo is put back only while it is
// still exactly the result this session wrote (identity, size, times of
// change, mark), by one rename of the kept original over it.
//
// The folders go when the value goes (the window's end), and a run that works
// in a folder sweeps those that a killed run left there (work_files.cpp).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

struct InputFile;

// Name prefix of the private folders that hold kept originals.
inline constexpr const char* kUndoFolderPrefix = ".glimsor-undo-";
// Copies (where no second name can be made) of one session, in bytes.
inline constexpr int64_t kDefaultCopyBudget = int64_t{2} << 30;
// Folders held open at once: each costs two descriptors for the session.
inline constexpr size_t kMaxUndoFolders = 256;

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
        bool reuse_ = false;      // the input is this session's own result: its original stays
        bool notKept_ = false;    // replaced without a way back
        bool elsewhere_ = false;  // the result goes elsewhere; what is kept is the earlier result there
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
    // Puts the original back (and removes the results written elsewhere).
    Status revert(const std::string& path);
    // Every path with something to take back.
    std::vector<std::string> revertablePaths() const;
    bool anyRevertable() const;
    // The pictures of the comparison: the original as it was, the result as it is.
    Result<File> openOriginal(const std::string& path) const;
    // Gives up what is kept to take `path` back: its row is gone.
    void forget(const std::string& path);
    // Gives every kept original up and removes the folders.
    void clear();

    int64_t copiedBytes() const;

private:
    Result<std::shared_ptr<UndoFolder>> folderFor(const InputFile& in);  // under mu_
    void giveUp(Ticket& t);                                              // under mu_ or not
    // Keeps `file` for the ticket: a second name, else a copy (not under mu_).
    void keepFile(Ticket& t, const InputFile& file);
    void placedElsewhere(Record& r, Ticket& t, const std::string& target, const FileStat& st);  // under mu_

    const int64_t copyBudget_;
    mutable std::mutex mu_;
    int64_t copied_ = 0;
    uint64_t nextName_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<UndoFolder>> folders_;
    std::map<std::string, std::shared_ptr<Record>> records_;
};

}  // namespace glimsor
