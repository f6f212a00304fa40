#pragma once
// Driving Windows UI from a test thread: finding top-level windows and
// dialogs by title, reading and setting their controls, pressing buttons.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace winui {

inline constexpr DWORD kAnyProcess = ~DWORD(0);

// A visible top-level window of process `pid` (0: this one) with exactly this
// title (and window class, when given), waited for up to `timeout`; nullptr
// if none came.
HWND waitForWindow(const std::wstring& title, const wchar_t* windowClass = nullptr,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20), DWORD pid = 0);
// Waits until `done` holds, checking every 20 ms; false on time-out.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

std::wstring textOf(HWND window);
std::wstring controlText(HWND dialog, int id);

// The common dialogs' controls (the same identifiers on Windows and Wine).
inline constexpr int kFileNameEdit = 1152;
inline constexpr int kFileTypeCombo = 1136;
inline constexpr int kMessageBoxText = 0xFFFF;

// Types `text` into the file dialog's name field and presses its OK button.
void answerFileDialog(HWND dialog, const std::wstring& text);
void pressButton(HWND dialog, int id);  // IDOK, IDCANCEL, ...

std::wstring wide(const std::string& utf8);
std::string utf8(const std::wstring& wide);

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / wide(name); }

private:
    std::filesystem::path path_;
};

}  // namespace winui
