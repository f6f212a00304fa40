/*
 * Starts a program through CreateProcessW with its output sent to two files of a temporary folder,
 * waits without a time limit and reads the files back. The arguments go along as one command line,
 * the environment as one block of strings. A program that cannot be started leaves exitCode at -1
 * and both texts empty.
 */
#include "support/run_program.hpp"

#include <windows.h>

#include <map>

#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

namespace {

// Our environment with `env` on top, as a block for CreateProcessW. Windows
// compares variable names without regard to case.
std::wstring environmentBlock(const EnvVars& env) {
    // With this order `Path` and `PATH` are one key, so an entry of `env` replaces ours instead of
    // standing beside it. It also keeps the block sorted by name without regard to case.
    struct NoCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const {
            return _wcsicmp(a.c_str(), b.c_str()) < 0;
        }
    };
    std::map<std::wstring, std::wstring, NoCase> vars;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of null-terminated strings, ended by an empty one.
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (eq != std::wstring::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : env) vars[glimsor::win::toWide(name)] = glimsor::win::toWide(value);
    std::wstring out;
    for (const auto& [name, value] : vars) out += name + L"=" + value + L'\0';
    // After the null of the last entry, this one is the empty string that ends the block.
    out += L'\0';
    return out;
}

// TRUE makes the handle inheritable; without it the child could not write through it. The caller
// closes the handle.
HANDLE inheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(glimsor::win::toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, 0, nullptr);
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const EnvVars& env, const std::string& cwd) {
    TempDir capture;
    ProgramRun run;
    HANDLE out = inheritableFile(capture / "out"), err = inheritableFile(capture / "err");
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    // A program that reads its standard input gets end of file at once instead of waiting for the
    // console.
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = out;
    si.hStdError = err;
    // CreateProcessW may write into the command line, so it gets a buffer of our own.
    std::wstring line = glimsor::win::buildCommandLine(argv[0], {argv.begin() + 1, argv.end()});
    std::wstring block = environmentBlock(env);
    std::wstring dir = glimsor::win::toWide(cwd);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(glimsor::win::toWide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), cwd.empty() ? nullptr : dir.c_str(), &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        // Codes above INT_MAX turn negative: an access violation, 0xC0000005, arrives as
        // -1073741819, with `signal` still 0.
        run.exitCode = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // These must be closed before `capture` goes out of scope: they do not share deletion, so the
    // files could not be removed while open.
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(nul);
    run.out = readFile(capture / "out");
    run.err = readFile(capture / "err");
    return run;
}

EnvVars tempFolderEnv(const std::string& dir) { return {{"TMP", dir}, {"TEMP", dir}}; }

}  // namespace testing_support
