#include "platform/windows/wide.hpp"

#include "common/strformat.hpp"

namespace glimsor::win {

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widePath(std::string_view utf8) {
    std::wstring w = toWide(utf8);
    // Classic paths stop at MAX_PATH (260) unless the system opted in to long
    // paths; the extended form has no such limit but is taken literally, so it
    // is used only for full paths, made absolute and with "\" separators.
    if (w.size() < MAX_PATH - 12 || w.starts_with(L"\\\\?\\")) return w;
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring withoutExtendedPrefix(std::wstring path) {
    std::wstring shorter;
    if (path.starts_with(L"\\\\?\\UNC\\"))
        shorter = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\") && path.size() > 6 && path[5] == L':')
        shorter = path.substr(4);
    else
        return path;
    return shorter.size() < MAX_PATH ? shorter : path;
}

std::string errorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0)
        n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) {
        text = toUtf8(std::wstring_view(buf, n));
        LocalFree(buf);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? strprintf("error %lu", static_cast<unsigned long>(code)) : text;
}

Error apiError(const char* op, const std::string& path, DWORD code) {
    return Error::plain(strprintf("%s %s: %s", op, path.c_str(), errorText(code).c_str()));
}

}  // namespace glimsor::win
