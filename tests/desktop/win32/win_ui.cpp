/*
 * Lets a test thread find another thread's windows and dialogs and operate them from outside.
 * Waiting is done by polling: waitForWindow repeats a pass over the top-level windows through
 * waitUntil until one matches or time runs out. Button presses are posted, so a test goes on at
 * once and has to wait for their effect.
 */
#include "win_ui.hpp"

#include <random>
#include <thread>

namespace winui {

namespace {

struct Search {
    const std::wstring* title;
    const wchar_t* windowClass;
    DWORD pid;
    HWND found = nullptr;
};

// Returning TRUE goes on to the next window; FALSE ends the pass at the first match. The process
// is compared first, so titles of other processes' windows are read only for kAnyProcess.
BOOL CALLBACK matchWindow(HWND hwnd, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if ((s->pid != kAnyProcess && pid != s->pid) || !IsWindowVisible(hwnd) || textOf(hwnd) != *s->title) return TRUE;
    if (s->windowClass) {
        wchar_t cls[64] = L"";
        GetClassNameW(hwnd, cls, 64);
        if (std::wstring(cls) != s->windowClass) return TRUE;
    }
    s->found = hwnd;
    return FALSE;
}

}  // namespace

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before the clock, so it is checked at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

HWND waitForWindow(const std::wstring& title, const wchar_t* windowClass, std::chrono::milliseconds timeout,
                   DWORD pid) {
    Search s{&title, windowClass, pid ? pid : GetCurrentProcessId()};
    waitUntil(
        [&] {
            EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&s));
            return s.found != nullptr;
        },
        timeout);
    return s.found;
}

std::wstring textOf(HWND window) {
    const int n = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    // Cut to the count really copied, which drops the terminator and allows for a title that
    // changed after its length was taken.
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), n + 1)));
    return text;
}

std::wstring controlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? textOf(control) : std::wstring();
}

void answerFileDialog(HWND dialog, const std::wstring& text) {
    SetDlgItemTextW(dialog, kFileNameEdit, text.c_str());
    pressButton(dialog, IDOK);
}

// Posted, not sent: sending would block the caller for as long as the button's handler runs, for
// example while it opens another dialog.
void pressButton(HWND dialog, int id) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

std::wstring wide(const std::string& s) {
    // The first call only measures. With the length given explicitly no terminator is counted, and
    // an empty string gives 0 and so an empty result.
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string utf8(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

TempFolder::TempFolder() {
    std::random_device rd;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / (L"glimsor-test-" + std::to_wstring(rd()));
        // False means the folder already exists, so another number is drawn; other errors throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when something in the folder cannot
    // be removed.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace winui
