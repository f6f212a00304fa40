#pragma once
// The system's open-files and folder dialogs (IFileOpenDialog), shown modally
// over the window on the UI thread.
#include <windows.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "common/error.hpp"

namespace glimsor::win {

struct FileDialogRequest {
    bool folder = false;  // pick one folder; otherwise several files
    std::string title;
    std::string filterName;  // files only
    std::string pattern;     // files only: "*.jpg;*.png"
};

// Blocks until the user closes the dialog. Cancelling gives an empty list.
// While the dialog is shown, `*open` points at it (for closing it early).
Result<std::vector<std::string>> showFileDialog(HWND owner, const FileDialogRequest& request, IFileDialog** open);

}  // namespace glimsor::win
