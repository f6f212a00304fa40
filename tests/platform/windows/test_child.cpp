// A small Windows program for the process runner's tests; what it does is
// chosen by its first argument. Narrow main with the UTF-8 manifest, like the tools.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void writeTo(DWORD which, const std::string& s) {
    DWORD n = 0;
    WriteFile(GetStdHandle(which), s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
}

// Appends up to 256 bytes of the named file, if it opens.
void appendFileStart(std::string& out, const char* path) {
    if (FILE* f = std::fopen(path, "rb")) {
        char buf[256];
        out.append(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
}

// Each mode gets the arguments and its number (the second argument, or 0).
int printArgs(int argc, char** argv, long) {
    std::string out;
    for (int i = 2; i < argc; ++i) out += std::string("[") + argv[i] + "]";
    writeTo(STD_OUTPUT_HANDLE, out);
    return 0;
}

int exitWith(int, char**, long n) { return static_cast<int>(n); }

// The working folder, a line break, the named file.
int cwdAndRead(int, char** argv, long) {
    char cwd[MAX_PATH * 4];
    DWORD len = GetCurrentDirectoryA(sizeof cwd, cwd);
    std::string out(cwd, len);
    out += "\n";
    appendFileStart(out, argv[2]);
    writeTo(STD_OUTPUT_HANDLE, out);
    return 0;
}

// Whether the name is plain ASCII, the named file, the name.
int readNamed(int, char** argv, long) {
    bool ascii = true;
    for (const char* c = argv[2]; *c; ++c) ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
    std::string out = ascii ? "ascii\n" : "other\n";
    appendFileStart(out, argv[2]);
    out += std::string("\n") + argv[2];
    writeTo(STD_OUTPUT_HANDLE, out);
    return 0;
}

// n bytes on each stream.
int spam(int, char**, long n) {
    const std::string chunk(65536, 'x');
    for (long left = n; left > 0; left -= 65536)
        writeTo(STD_OUTPUT_HANDLE, chunk.substr(0, std::min<long>(left, 65536)));
    for (long left = n; left > 0; left -= 65536)
        writeTo(STD_ERROR_HANDLE, chunk.substr(0, std::min<long>(left, 65536)));
    writeTo(STD_ERROR_HANDLE, "done\n");
    return 0;
}

int stdio(int, char**, long) {
    char buf[256];
    DWORD got = 0, total = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) total += got;
    writeTo(STD_OUTPUT_HANDLE, "to-file\n");
    writeTo(STD_ERROR_HANDLE, "stdin " + std::to_string(total) + "\n");
    return 0;
}

// Until the named file exists, at most a minute.
int waitFor(int, char** argv, long) {
    for (int i = 0; i < 1200; ++i) {
        if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(50);
    }
    return 2;
}

int sleepFor(int, char**, long n) {
    Sleep(static_cast<DWORD>(n));
    return 0;
}

int crash(int, char**, long) {
    volatile int* p = nullptr;
    *p = 1;
    return 0;
}

// n MiB, touched.
int alloc(int, char**, long n) {
    const size_t size = static_cast<size_t>(n) << 20;
    auto* p = static_cast<char*>(std::malloc(size));
    if (!p) {
        writeTo(STD_ERROR_HANDLE, "out of memory\n");
        return 3;
    }
    std::memset(p, 1, size);
    writeTo(STD_OUTPUT_HANDLE, "allocated\n");
    return 0;
}

// Starts a copy of itself that sleeps n ms, then ends.
int spawnSleeper(int, char**, long n) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + std::to_wstring(n);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 4;
    writeTo(STD_OUTPUT_HANDLE, std::to_string(pi.dwProcessId));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return 0;
}

struct Mode {
    const char* name;
    int (*run)(int argc, char** argv, long n);
};

constexpr Mode kModes[] = {
    {"args", printArgs}, {"exit", exitWith}, {"cwd-and-read", cwdAndRead},    {"read-named", readNamed},
    {"spam", spam},      {"stdio", stdio},   {"wait-for", waitFor},           {"sleep", sleepFor},
    {"crash", crash},    {"alloc", alloc},   {"spawn-sleeper", spawnSleeper},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    const long n = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
    for (const Mode& mode : kModes)
        if (std::strcmp(argv[1], mode.name) == 0) return mode.run(argc, argv, n);
    return 101;
}
