// A stand-in GIF tool that starts and then takes far longer than any test
// waits: logs "start" beside itself, writes a little output, sleeps a minute,
// logs "end". Called as: gifsicle.exe -O5 --lossy=N -o <output> <input>.
#include <windows.h>

#include <string>

namespace {

void appendLog(const char* line) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring log(self, n);
    log.resize(log.find_last_of(L"\\/") + 1);
    log += L"runs.log";
    HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(h);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    appendLog("start\n");
    if (argc >= 6) {
        HANDLE out = CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(out, "GIF89a..", 8, &written, nullptr);
            CloseHandle(out);
        }
    }
    Sleep(60000);
    appendLog("end\n");
    return 0;
}
