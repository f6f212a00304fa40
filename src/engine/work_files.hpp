#pragma once
// The files of one compression, inside the engine.
//
// The input is opened once, without following a link, and locked for the whole
// compression; the tools read that opened file. They write only into a private
// folder that the run makes beside where the result goes (same file system, so
// the last step is one rename), or where the system wants it so
// (toolsWorkInToolFolder) into one inside the tool folder, from which the
// program copies the checked result into the folder beside where it goes.
// There the result is checked, marked, given
// what the input has besides its bytes (attributes, owner, mode, time) and
// flushed, all on the handle of the file the tool wrote; only then does one
// rename put it in place. Until that rename the
// user's files are untouched, and the folder goes on every path out.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "engine/options.hpp"
#include "platform/file.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"

namespace glimsor {

// Name prefix of the private work folders.
inline constexpr const char* kWorkFolderPrefix = ".glimsor-work-";
// A file of this name beside an input is left alone (see openInput).
inline constexpr const char* kBackupSuffix = ".glimsor-backup";

struct InputFile {
    std::string path;     // clean path
    File folder;          // the folder that holds it
    std::string name;     // its name in that folder
    File file;            // opened without following links
    FileStat stat;        // as opened
    FileLock lock;        // on `file`; declared after it, so released before it closes
    bool walked = false;  // reached through a walk, which sweeps every folder it passes
};

// Opens and locks `path`, by its name inside `folder` when given (else the
// folder is opened by its path). Errors: kNotRegularFile, kFileBusy, or the
// system's error wrapped in `failureText` (the format's failure wording). A
// cloud file whose contents are online only gives kOnlineOnly, or with
// `downloadCloud` is read through (downloaded) before it is examined.
Result<InputFile> openInput(const std::string& path, const OpenFolder* folder, const char* failureText,
                            bool downloadCloud = false);
// The input still has its name, size and times of last change (that of its
// contents, and the system's own change time, which no program sets back).
bool inputUnchanged(const InputFile& in);

struct WorkPlan {
    std::string target;      // where the result goes: the input itself or the output path
    std::string targetName;  // its name in its folder
    bool replacesInput = false;
    File outputFolder;  // the target's folder, when the result does not replace the input
    PrivateFolder work;
    std::string workName;  // the result's name inside `work`
    // Where the tools write when that is not `work` (toolsWorkInToolFolder):
    // a private folder inside the tool folder. Empty once the result is in `work`.
    PrivateFolder toolWork;

    const File& targetFolder(const InputFile& in) const { return replacesInput ? in.folder : outputFolder; }
    // The folder the tools start in and write into.
    const File& toolsFolder() const { return toolWork ? toolWork.handle() : work.handle(); }
};

// Plans a run whose result goes to `output`, and makes its private folder;
// with `makeOutputFolder`, the output's folder too, when missing. Errors: a
// "left as it is" one for a result that would replace an input with more than
// one name, or the system's error wrapped in kCreateFailed (messages.hpp).
// `toolDir`: the tool folder, where the tools' own private folder is made
// when they do not write beside the result.
Result<WorkPlan> planWork(const InputFile& in, const std::string& output, const std::string& toolDir,
                          bool makeOutputFolder = false);
// Copies the tools' finished result from `toolWork` into `work`, and lets
// `toolWork` go; nothing to do where the tools wrote into `work`.
Status bringIntoWork(WorkPlan& plan, int64_t size);

// What the name a result goes to (outside the input's place) holds now:
// nothing, or an earlier result of this program (it ends with the mark),
// opened without following a link and returned as an InputFile (unlocked) so
// that the window's undo can keep it. Anything else there is the user's, and
// the error kOutputNotOurs says so.
Result<std::optional<InputFile>> earlierResultAt(const WorkPlan& plan);

// Where the program's own folders for the open `folder` (named `folderPath`)
// go instead of beside it: for a folder that a cloud service keeps in sync, a
// folder of the program's own on the same file system that none syncs, so
// that neither its work nor the originals it keeps are uploaded. That is the
// application state folder's "work" where it can serve, else a hidden
// ".glimsor-work" (this user's only) in the nearest folder above that is not
// synced. None where the folder is not synced, or neither can serve: then
// beside it, as everywhere else.
struct OwnPlace {
    File folder;
    std::string path;
};
std::optional<OwnPlace> placeOutsideCloud(const File& folder, const std::string& folderPath);

// Removes the work and undo folders that killed runs left in the open `folder`
// (see removeAbandonedFolders). A walk calls it for each folder it passes,
// planWork for the folder of a result that no walk has swept; `made` is the
// run's own work folder there.
void removeAbandonedWork(const File& folder, const PrivateFolder* made = nullptr);

// A finished tool run: the result, complete and open, not yet in place.
struct WorkResult {
    WorkPlan plan;
    File file;  // opened for appending
    int64_t size = 0;
    int quality = 0;  // the quality a size limit chose; 0 without one
    // As the result's header states them; 0 when it could not be read.
    int width = 0;
    int height = 0;
    // What was done besides compressing, for the user ("尺寸缩小到 ..."); empty for nothing.
    std::string note = {};
};

}  // namespace glimsor
