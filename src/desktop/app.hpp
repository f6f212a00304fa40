#pragma once
// The backend of the desktop window: every public method is a call the page
// makes through the bridge, from a thread of its own. No GTK in here; the
// window hands in what it offers (dialogs, events, drops) as a ShellContext.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "engine/concurrency.hpp"
#include "engine/options.hpp"

namespace glimsor {

// The settings record as the page sends and receives it.
struct Settings {
    std::string outputMode;
    std::string outputDir;
    int format = 0;
    int jpegQuality = 0;
    int pngQualityMin = 0;
    int pngQualityMax = 0;
    int gifLossy = 0;
    int threads = 0;
};

struct CompressResult {
    int64_t OriginalSize = 0;
    int64_t CompressedSize = 0;
    double Ratio = 0;
    std::string OutputPath;
};

struct FileInfo {
    int64_t size = 0;
};

// An open-files dialog as App asks for it. `pattern` lists globs separated by
// ";" ("*.jpg;*.png"); the shell decides how to apply them.
struct OpenFilesDialog {
    std::string title;
    std::string filterName;
    std::string pattern;
};

// What the window offers App. Every member may be called from any thread and
// blocks until answered; cancelling a dialog is not an error (an empty list or
// an empty path).
struct ShellContext {
    std::function<Result<std::vector<std::string>>(const OpenFilesDialog&)> openFiles;
    std::function<Result<std::string>(const std::string& title)> chooseFolder;
    // Sends a named event with its arguments (a JSON array) to the page.
    std::function<void(const std::string& name, const nlohmann::json& args)> emit;
    using DropHandler = std::function<void(int x, int y, const std::vector<std::string>& paths)>;
    std::function<void(DropHandler)> onFileDrop;
};

inline constexpr const char* kDropFilesEvent = "drop-files";

const char* outputModeToString(OutputMode mode);
// Engine options from the page's settings: defaults, then the page's values,
// clamped, with the PNG pair put in order.
CompressOptions buildOptions(const Settings& s);

class App {
public:
    explicit App(std::string libDir);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Called once by the shell before the page is served.
    void Startup(ShellContext ctx);

    Settings GetSettings();
    void SaveSettings(const Settings& s);
    Result<CompressResult> CompressFile(const std::string& path, const Settings& s);
    Result<std::vector<std::string>> SelectFiles();
    Result<std::string> SelectDirectory();
    // No list (null for the page) when cancelled or when no image was found.
    Result<std::optional<std::vector<std::string>>> SelectDirectoryFiles();
    Result<FileInfo> GetFileInfo(const std::string& path);
    bool IsDirectory(const std::string& path);
    bool IsCompressed(const std::string& path);

    // Turns away calls still waiting for a slot or a file, runs `stopRunning`
    // (which may make the running compressions end early), and waits until
    // every CompressFile call has returned.
    void Shutdown(const std::function<void()>& stopRunning = {});

    const std::string& libDir() const { return libDir_; }

private:
    std::shared_ptr<SlotSemaphore> newSemaphore(int slots);  // under mu_

    std::string libDir_;
    ShellContext ctx_;

    std::mutex mu_;  // guards options_, sem_, allSems_, stopping_
    CompressOptions options_;
    std::shared_ptr<SlotSemaphore> sem_;
    std::vector<std::weak_ptr<SlotSemaphore>> allSems_;
    bool stopping_ = false;

    PathLocks pathLocks_;

    std::mutex runMu_;
    std::condition_variable runCv_;
    int running_ = 0;  // CompressFile calls between entry and return
};

// The tool folder from getLibDir, or "lib" when there is none.
App NewApp();

}  // namespace glimsor
