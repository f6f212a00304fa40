#include "platform/windows/wide.hpp"

#include "common/strformat.hpp"
#include "common/wtf8.hpp"

namespace glimsor::win {

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool equalsAscii(std::wstring_view a, std::wstring_view upper) {
    if (a.size() != upper.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t c = a[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// A name that the classic path rules take for a device ("COM1.jpg", "nul.png",
// "AUX .gif"): what comes before the first dot, less trailing spaces.
bool isDeviceName(std::wstring_view name) {
    std::wstring_view stem = name.substr(0, name.find_first_of(L".:"));
    while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
    for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (equalsAscii(stem, device)) return true;
    if (stem.size() != 4 || !(equalsAscii(stem.substr(0, 3), L"COM") || equalsAscii(stem.substr(0, 3), L"LPT")))
        return false;
    const wchar_t n = stem[3];
    return (n >= L'0' && n <= L'9') || n == L'\u00b9' || n == L'\u00b2' || n == L'\u00b3';
}

// The classic rules would not name this very file: its last name is a device
// name, or a name ends in a dot or a space (which those rules drop).
bool needsExtendedForm(std::wstring_view path) {
    size_t start = 0;
    std::wstring_view last;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        std::wstring_view part = path.substr(start, end - start);
        if (part.size() > 1 && part != L".." && (part.back() == L'.' || part.back() == L' ')) return true;
        if (!part.empty()) last = part;
        start = end + 1;
    }
    return !last.empty() && isDeviceName(last);
}

std::wstring fullPathOf(const std::wstring& w) {
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    full.resize(n);
    return full;
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
    const std::u16string units = utf16FromWtf8(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string toUtf8(std::wstring_view wide) { return wtf8FromUtf16(std::u16string(wide.begin(), wide.end())); }

std::wstring widePath(std::string_view utf8) {
    std::wstring w = toWide(utf8);
    // Classic paths stop at MAX_PATH (260) unless the system opted in to long
    // paths, and take some names for devices; the extended form has neither
    // rule but is taken literally, so it is used only for full paths, made
    // absolute and with "\" separators.
    if (w.starts_with(L"\\\\?\\")) return w;
    const bool literal = needsExtendedForm(w);
    if (w.size() < MAX_PATH - 12 && !literal) return w;
    std::wstring full;
    if (literal) {
        // The system would make "C:\x\COM1.jpg" into "\\.\COM1": only the
        // folder part is made full, and the last name is kept as it is.
        size_t cut = w.find_last_of(L"/\\");
        if (cut == std::wstring::npos && w.size() >= 2 && w[1] == L':') cut = 1;
        const std::wstring folder = cut == std::wstring::npos ? L"." : w.substr(0, cut + 1);
        full = fullPathOf(folder);
        if (full.empty()) return w;
        if (!isSeparator(full.back())) full += L'\\';
        full += w.substr(cut == std::wstring::npos ? 0 : cut + 1);
    } else {
        full = fullPathOf(w);
        if (full.empty()) return w;
    }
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
    return shorter.size() < MAX_PATH && !needsExtendedForm(shorter) ? shorter : path;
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

Error codeError(std::string text, DWORD code) {
    return Error::system(std::move(text) + ": " + errorText(code), static_cast<int>(code));
}

Error apiError(const char* op, const std::string& path, DWORD code) {
    return Error::system(strprintf("%s %s: %s", op, path.c_str(), errorText(code).c_str()), static_cast<int>(code));
}

}  // namespace glimsor::win
