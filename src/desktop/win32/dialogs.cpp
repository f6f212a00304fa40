/*
 * Runs one system dialog from creation to result: set the options, show it, then turn the chosen
 * shell items into UTF-8 paths. COM must already be initialised on the calling thread. Failures
 * become readable errors through dialogError, while cancelling is an ordinary empty answer.
 */
#include "desktop/win32/dialogs.hpp"

#include <cstdio>

#include "desktop/win32/com_handler.hpp"
#include "platform/windows/wide.hpp"

namespace glimsor::win {

namespace {

// Gives the code in eight hex digits, for example 0x80004005, followed by the system's own text
// when there is one.
Error dialogError(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string("文件对话框出错 (") + code;
    const std::string system = errorText(static_cast<DWORD>(hr));
    if (!system.empty()) text += ": " + system;
    return Error::plain(text + ")");
}

// The shell allocates the name and the caller has to free it, hence CoTaskMemFree once the text is
// converted.
Result<std::string> itemPath(IShellItem* item) {
    LPWSTR path = nullptr;
    const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr) || !path) return fail(dialogError(hr));
    std::string out = toUtf8(path);
    CoTaskMemFree(path);
    return out;
}

}  // namespace

Result<std::vector<std::string>> showFileDialog(HWND owner, const FileDialogRequest& request, IFileDialog** open) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.put()));
    if (FAILED(hr)) return fail(dialogError(hr));

    FILEOPENDIALOGOPTIONS options = 0;
    // The dialog's default options are fetched first and added to, so those already set are kept.
    dialog->GetOptions(&options);
    // Real files and folders only: no shell libraries or virtual items.
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    options |= request.folder ? FOS_PICKFOLDERS : (FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
    dialog->SetOptions(options);
    const std::wstring title = toWide(request.title);
    dialog->SetTitle(title.c_str());
    // Both wide strings are named variables because the filter below holds bare pointers into
    // them.
    const std::wstring filterName = toWide(request.filterName);
    const std::wstring pattern = toWide(request.pattern);
    if (!request.folder && !request.pattern.empty()) {
        // The system matches these patterns in any letter case.
        const COMDLG_FILTERSPEC imageFilter{filterName.c_str(), pattern.c_str()};
        dialog->SetFileTypes(1, &imageFilter);
        dialog->SetFileTypeIndex(1);
    }

    *open = dialog.get();
    // Show runs its own message loop until the dialog closes, so other code on this thread can use
    // `*open` meanwhile. The pointer carries no reference of its own and is cleared right after,
    // before `dialog` releases the object.
    hr = dialog->Show(owner);
    *open = nullptr;
    // Cancelling arrives as a failure code, so it has to be recognised before the general test.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
    if (FAILED(hr)) return fail(dialogError(hr));

    std::vector<std::string> paths;
    ComPtr<IShellItemArray> items;
    hr = dialog->GetResults(items.put());
    if (FAILED(hr) || !items) return fail(dialogError(hr));
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        // An item that cannot be fetched is passed over, but one without a usable path fails the
        // whole call.
        if (FAILED(items->GetItemAt(i, item.put())) || !item) continue;
        auto path = itemPath(item.get());
        if (!path) return fail(path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace glimsor::win
