#pragma once
// The backend of the desktop window: every public method is a call the page
// makes through the bridge, from a thread of its own, except the compressions,
// which wait their turn in App's queue. No GTK in here; the window hands in
// what it offers (dialogs, events, drops) as a ShellContext.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "desktop/compress_queue.hpp"
#include "desktop/page_records.hpp"
#include "desktop/session_outputs.hpp"
#include "desktop/shell_context.hpp"
#include "engine/concurrency.hpp"
#include "engine/kept_originals.hpp"
#include "engine/options.hpp"
#include "platform/stop_switch.hpp"

namespace glimsor {

const char* outputModeToString(OutputMode mode);
// Engine options from the page's settings: defaults, then the page's values,
// clamped, with the PNG pair put in order.
CompressOptions buildOptions(const Settings& s);
// The settings record of these options (what GetSettings answers).
Settings settingsFromOptions(const CompressOptions& o);
// The open-files dialog's filter: every image extension the engine takes.
std::string imageFilePattern();

// One CompressFile call of the page.
struct CompressRequest {
    std::string path;
    Settings settings;
    // The chosen or dropped folder the file came from, or empty for a file
    // taken on its own. With a custom output folder the file then goes to
    // "<out>/<folder name>/<path below it>".
    std::string folder;
    // A file that carries the mark by the time it is locked is left as it is
    // and answered with Marked (the page asks this for dropped files; another
    // run may mark one after the page looked).
    bool skipMarked = false;
};
using CompressAnswer = std::function<void(Result<CompressResult>)>;

inline constexpr const char* kCompressCancelled = "压缩已取消";
inline constexpr const char* kCompressStopped = "已停止, 原图未改动";

class App {
public:
    explicit App(std::string toolFolder);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Called once by the window before the page is served.
    void Startup(ShellContext ctx);

    // Every path the page sends must be absolute (anything else is refused, or
    // answered false): the process's working folder is nothing the user chose.
    // The same holds for settings, in SaveSettings and with each compression.

    Settings GetSettings();
    // Refuses, and keeps the settings in force, an unknown output mode and a
    // custom folder that is empty or not absolute.
    Status SaveSettings(const Settings& s);
    // The page's CompressFile. The call waits its turn in the window's one
    // queue: in the order the calls came, at most the saved number of files at
    // once, holding no thread meanwhile. The page hears kCompressStartedEvent
    // when the work really starts. `answer` is called once: at once when the
    // call is refused, cancelled or turned away, else from the thread that ran it.
    void QueueCompress(CompressRequest request, CompressAnswer answer);
    // The same, waiting for the answer.
    Result<CompressResult> CompressFile(const std::string& path, const Settings& s, const std::string& folder = {},
                                        bool skipMarked = false);
    // "清空": the calls of these paths still waiting their turn answer at once
    // with kCompressCancelled, start no tool and touch no file. Those already
    // running go on.
    void CancelQueued(const std::vector<std::string>& paths);
    // "停止" on a row: the calls of this path answer with kCompressStopped and
    // leave the file as it is: a waiting one at once, a running one once its
    // tool has been ended (or, when its result had already taken the file's
    // place, with that result).
    void StopFile(const std::string& path);
    // A failed compression of `request` explained for the page (the record a
    // failed CompressFile rejects with); nothing for a call turned away
    // before it began, which needs no explaining.
    std::optional<CompressResult> ExplainFailure(const CompressRequest& request, const Error& e) const;
    Result<std::vector<std::string>> SelectFiles();
    Result<std::string> SelectDirectory();
    // Nothing (null for the page) when cancelled or when no image was found.
    Result<std::optional<FolderFiles>> SelectDirectoryFiles();
    // The images below a dropped folder; nothing when it is not a folder or
    // holds no image.
    std::optional<FolderFiles> FolderImages(const std::string& path);
    Result<FileInfo> GetFileInfo(const std::string& path);
    bool IsDirectory(const std::string& path);
    bool IsCompressed(const std::string& path);

    // Undo for this session's compressions: the original back byte for byte
    // (or the result written elsewhere removed), only while the file is still
    // exactly this session's result. RevertAll answers how many were put back.
    Status RevertFile(const std::string& path);
    Result<int> RevertAll();
    // "清空": the rows go (their comparisons with them); what the session kept
    // stays until the window closes, so RevertAll still puts it back.
    void ForgetRows(const std::vector<std::string>& ids);
    // The page's answer to kCloseRequestedEvent: close after all.
    Status CloseWindow();
    // Whether closing now would give up a way back (the window asks first).
    bool UndoPossible() const;
    // Whether closing now would stop compressions (running or waiting).
    bool CompressionsUnderway() const { return queue_.busy(); }
    // How many files closing now would leave without their way back (rows
    // cleared from the list included): the page's question says so.
    int UndoCount() const;
    // What a window that did not close normally kept: how many photos' originals
    // can still go back; all of them put back where their place holds this
    // program's result or nothing (answers how many); or all deleted.
    int LeftOriginals();
    Result<int> RestoreLeftOriginals();
    void DiscardLeftOriginals();

    // The pictures of a row's comparison, by the row's id: the original as it
    // was and the result as it is. Only rows of this session, and only the
    // files the session knows: never whatever a path names by now.
    Result<File> OpenRowPicture(const std::string& id, bool original);
    // "打开所在文件夹": the result of a row of this session, by the row's id,
    // shown in the file manager.
    Status ShowInFolder(const std::string& id);
    // The page opened a view over everything: no tooltip of what lies under it.
    void HideTooltip();

    // Turns away calls still waiting their turn or for a file, runs
    // `stopRunning` (which may make the running compressions end early), and
    // waits until no compression runs.
    void Shutdown(const std::function<void()>& stopRunning = {});

    // Where the tool set was unpacked.
    const std::string& toolFolder() const { return toolFolder_; }

    // For tests: the byte budget of copied originals.
    void setCopyBudget(int64_t bytes);

private:
    std::string toolFolder_;
    std::string stateFolder_;  // where the record of the session's undo folders goes
    ShellContext ctx_;

    std::mutex mu_;  // guards options_, stopping_
    CompressOptions options_;
    bool stopping_ = false;

    PathLocks pathLocks_;

    // The stop of every call not answered yet, by the path the page gave.
    std::mutex stopsMu_;
    std::multimap<std::string, std::shared_ptr<StopSwitch>> stops_;
    std::shared_ptr<StopSwitch> addStop(const std::string& path);
    void dropStop(const std::string& path, const StopSwitch* stop);

    // Every output written in this window's life: a second input never
    // replaces a first one's result.
    SessionOutputs outputs_;

    std::unique_ptr<KeptOriginals> kept_ = std::make_unique<KeptOriginals>();
    void setUpKept();
    void tellWhenOutOfRoom();
    struct Row {
        std::string path;    // the input, clean
        std::string output;  // the result, clean
        // The file the call left at `output`; the comparison shows it only
        // while that name still holds it. None: it could not be told.
        std::optional<FileIdentity> result;
    };
    mutable std::mutex rowsMu_;
    std::map<std::string, Row> rows_;  // by id
    std::string newRowId(Row row);
    // Forgets the rows of `path` and tells the page they were put back.
    void rowsReverted(const std::string& path);

    // One call whose turn has come, with its options built.
    Result<CompressResult> compressNow(const CompressRequest& request, CompressOptions options, const StopSwitch& stop);

    // The one bound on the compressions running at once in the window. Last,
    // so that it is gone (its running calls ended) before what they use.
    CompressQueue queue_;
};

// An App on the tool folder that getLibDir finds.
App NewApp();

}  // namespace glimsor
