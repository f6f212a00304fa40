#include "platform/system.hpp"

#include <cstdlib>

#include "platform/windows/wide.hpp"

namespace glimsor {

std::string currentFolder() {
    // The first call answers the size the name needs, terminator included.
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    for (int tries = 0; need > 0 && tries < 4; ++tries) {
        std::wstring buf(need, L'\0');
        DWORD n = GetCurrentDirectoryW(need, buf.data());
        if (n == 0) return {};
        if (n < need) {
            buf.resize(n);
            return win::toUtf8(buf);
        }
        need = n;  // it changed meanwhile
    }
    return {};
}

void prepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX); }

bool systemHasCloudFiles() { return true; }

std::string executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return win::toUtf8(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string temporaryFolder() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    std::wstring t(buf, n);
    while (t.size() > 3 && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
    return win::toUtf8(t);
}

std::tm localTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

std::string homeFolder() {
    if (const wchar_t* h = _wgetenv(L"USERPROFILE"); h && *h) return win::toUtf8(h);
    return {};
}

std::string applicationStateFolder() {
    if (const wchar_t* v = _wgetenv(L"LOCALAPPDATA"); v && *v) return win::toUtf8(v) + "\\Glimsor";
    return {};
}

// Handles are bounded only by memory (millions a process).
uint64_t allowManyOpenFiles() { return uint64_t{1} << 24; }

uint64_t physicalMemoryBytes() {
    MEMORYSTATUSEX mem{};
    mem.dwLength = sizeof mem;
    return GlobalMemoryStatusEx(&mem) ? mem.ullTotalPhys : 0;
}

// Windows has no file systems mounted without execution rights, and whether a
// policy (AppLocker, Smart App Control) or an antivirus program lets a tool
// run is only told when it starts: each such run then fails with a line that
// names the tool and the cause (runProcess).
bool allowsPrograms(const std::string& folder) {
    DWORD attrs = GetFileAttributesW(win::widePath(folder).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

int64_t freeDiskBytes(const std::string& folder) {
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(win::widePath(folder).c_str(), &free, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(free.QuadPart);
}

}  // namespace glimsor
