#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the conversions, and
// the handle and error helpers the Windows layer shares.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/error.hpp"

namespace glimsor::win {

// Invalid UTF-8 becomes U+FFFD (a name that cannot be valid then fails to open).
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// A path for the wide file calls: both separators are accepted, and a path
// too long for the classic limit gets the "\\?\" form (which takes "\" only).
std::wstring widePath(std::string_view utf8);

// "\\?\C:\x" as "C:\x" and "\\?\UNC\server\x" as "\\server\x" where the
// short form is within the classic length limit; other paths unchanged.
std::wstring withoutExtendedPrefix(std::wstring path);

// The system's text for a Win32 error code, in English where the system has it.
std::string errorText(DWORD code);
// "<text>: <system text>", with the code as the error's system code.
Error codeError(std::string text, DWORD code);
// "<op> <path>: <system text>"
Error apiError(const char* op, const std::string& path, DWORD code = GetLastError());

// Owns a kernel handle (file, process, job, event, pipe end); closed on every path.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(valid(h) ? h : nullptr) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset(HANDLE h = nullptr) {
        if (h_) CloseHandle(h_);
        h_ = valid(h) ? h : nullptr;
    }

private:
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    HANDLE h_ = nullptr;
};

}  // namespace glimsor::win
