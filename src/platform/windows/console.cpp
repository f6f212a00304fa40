#include "platform/console.hpp"

// windows.h (through wide.hpp) first: shellapi.h depends on it.
#include "platform/windows/wide.hpp"

#include <shellapi.h>

#include <mutex>

namespace glimsor {

namespace {

// Console output is written whole under this lock, so that lines written from
// several threads (the error log) never interleave.
std::mutex g_writeMutex;

void writeHandle(DWORD which, std::string_view text) {
    HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    std::lock_guard lock(g_writeMutex);
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        // A console shows Unicode whatever its code page; its code page stays
        // as the user set it.
        std::wstring wide = win::toWide(text);
        const wchar_t* p = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD n = 0;
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 8192));
            // Never split a surrogate pair (the emoji of the folder line is one).
            if (chunk < left && IS_HIGH_SURROGATE(p[chunk - 1])) --chunk;
            if (!WriteConsoleW(h, p, chunk, &n, nullptr) || n == 0) return;
            p += n;
            left -= n;
        }
        return;
    }
    while (!text.empty()) {
        DWORD n = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
        if (!WriteFile(h, text.data(), chunk, &n, nullptr) || n == 0) return;
        text.remove_prefix(n);
    }
}

}  // namespace

std::vector<std::string> programArguments(int, char**) {
    // From the wide command line: the narrow argv depends on the code page.
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(win::toUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

void writeStdout(std::string_view text) { writeHandle(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeHandle(STD_ERROR_HANDLE, text); }

}  // namespace glimsor
