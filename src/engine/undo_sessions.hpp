#pragma once
// What keeps the window's undo through a crash. Each window session that
// keeps originals lists its undo folders (kept_originals.hpp) in a record of
// its own in the application state folder (applicationStateFolder): rewritten
// in one rename whenever a folder is added, held locked while the session
// runs, and removed when the session ends normally. This is recovery state,
// not settings: nothing the user chose is kept between runs.
//
// A record that no running session holds is what a crash left. The next
// window offers its kept originals back, and until then no sweep removes the
// folders it lists (sparedUndoFolder).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"

namespace glimsor {

class UndoSessionRecord {
public:
    // A record in `stateFolder`, made with the first folder added; none at all
    // for an empty `stateFolder`.
    explicit UndoSessionRecord(std::string stateFolder);
    ~UndoSessionRecord();  // the session ended normally: the record goes
    UndoSessionRecord(const UndoSessionRecord&) = delete;
    UndoSessionRecord& operator=(const UndoSessionRecord&) = delete;

    // Lists one more undo folder (its absolute path) and the folder of the
    // photos whose originals it keeps (where it is not the one above it). A
    // record that cannot be written is noted once in the log; undo itself
    // goes on without it.
    void add(const std::string& undoFolder, const std::string& photosFolder);
    // Every folder it listed is gone: the record goes.
    void remove();

private:
    Status write();

    std::string stateFolder_;
    std::string name_;  // without extension; empty until the first folder
    File lockFile_;
    FileLock lock_;
    std::vector<std::pair<std::string, std::string>> folders_;  // undo folder, photos' folder
    bool broken_ = false;
};

// The originals that sessions which did not end left behind, photo by photo.
struct LeftOriginals {
    int photos = 0;  // kept originals that can be put back
};
LeftOriginals findLeftOriginals(const std::string& stateFolder);
// Puts each original that a session which did not end kept back in its
// photo's place, where that place holds this program's result (marked) or
// nothing; answers how many. What cannot go back stays offered.
int restoreLeftOriginals(const std::string& stateFolder);
// Deletes what such sessions kept, and their records.
void discardLeftOriginals(const std::string& stateFolder);

// A sweep leaves the undo folder `name` alone: a record still lists a folder
// of that name (the session runs, or crashed and its window has not yet said
// what to do with it).
bool sparedUndoFolder(const std::string& stateFolder, const std::string& name);

}  // namespace glimsor
