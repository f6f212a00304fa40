#pragma once
// What a window offers App: dialogs, events to the page, file drops. The GTK
// window fills it in; any other window fills it in the same way.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace glimsor {

// An open-files dialog as App asks for it. `pattern` lists globs separated by
// ";" ("*.jpg;*.png"); the window decides how to apply them.
struct OpenFilesDialog {
    std::string title;
    std::string filterName;
    std::string pattern;
};

// Every member may be called from any thread and blocks until answered;
// cancelling a dialog is not an error (an empty list or an empty path).
struct ShellContext {
    std::function<Result<std::vector<std::string>>(const OpenFilesDialog&)> openFiles;
    std::function<Result<std::string>(const std::string& title)> chooseFolder;
    // Sends a named event with its arguments (a JSON array) to the page.
    std::function<void(const std::string& name, const nlohmann::json& args)> emit;
    using DropHandler = std::function<void(int x, int y, const std::vector<std::string>& paths)>;
    std::function<void(DropHandler)> onFileDrop;
    // Closes the window now, without asking the page again.
    std::function<void()> closeWindow;
    // Shows the file at this full path in the desktop's file manager, selected
    // where the file manager can do that, else its folder opened.
    std::function<Status(const std::string& path)> showInFolder;
    // Takes away the web view's tooltip now, if it shows one: a view that the
    // page opens over a still pointer would otherwise stay under the tooltip
    // of what was there. Absent where the web view has no such tooltip.
    std::function<void()> hideTooltip;
};

inline constexpr const char* kDropFilesEvent = "drop-files";
// The window asks the page before it closes while undo is possible; the page
// answers through App::CloseWindow. No arguments.
inline constexpr const char* kCloseRequestedEvent = "close-requested";
// A file was put back: one argument, the list of the row ids it had.
inline constexpr const char* kFileRevertedEvent = "file-reverted";
// A CompressFile call's turn has come and its work begins: one argument, the
// path as the call gave it.
inline constexpr const char* kCompressStartedEvent = "compress-started";
// The first photo whose original cannot be kept for lack of disk space is
// about to be replaced; no arguments. Sent once a session.
inline constexpr const char* kUndoStoppingEvent = "undo-stopping";

}  // namespace glimsor
