#include "desktop/win32/show_in_folder.hpp"

#include <cstdio>

#include "platform/windows/wide.hpp"

namespace glimsor::win {

namespace {

Error shellError(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string("无法打开所在文件夹 (") + code;
    const std::string system = errorText(static_cast<DWORD>(hr));
    if (!system.empty()) text += ": " + system;
    return Error::plain(text + ")");
}

// The full path in its plain form: the shell's item names take no "\\?\".
std::wstring fullPath(const std::string& path) {
    const std::wstring wide = toWide(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

}  // namespace

HRESULT systemOpenAndSelect(PCIDLIST_ABSOLUTE item) { return SHOpenFolderAndSelectItems(item, 0, nullptr, 0); }

Status showInExplorer(const std::string& path, const OpenAndSelect& open) {
    // The shell asks for COM on the calling thread; a thread that already has
    // it in the other model keeps it, and the call still works there.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HRESULT hr = E_FAIL;
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(fullPath(path).c_str())) {
        hr = open(item);
        ILFree(item);
    } else {
        hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    if (FAILED(hr)) return fail(shellError(hr));
    return {};
}

}  // namespace glimsor::win
