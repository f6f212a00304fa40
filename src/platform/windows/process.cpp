// Tools run with CreateProcessW: no shell, no search of PATH, no console of
// their own, standard input from NUL, their output through one pipe. Each run
// has its own job object, which carries the ceilings and ends every process
// of the run when the run is stopped, or when this process ends however it
// ends (kill-on-close).
#include "platform/process.hpp"

#include <signal.h>

#include <mutex>
#include <thread>

#include "common/strformat.hpp"
#include "platform/interrupt.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/interrupt_event.hpp"

namespace glimsor {

namespace {

// What Windows gives a console program ended by Ctrl-C; used for stopped runs.
constexpr DWORD kControlCExit = 0xC000013A;

std::string describeExitCode(DWORD code);
std::string describeStartError(DWORD err);

// Handles meant for one child are inheritable only while this is held, so a
// child started at the same time from another thread never inherits them (an
// inherited pipe end would keep the other run's output open until it ends).
std::mutex g_spawnMutex;

win::UniqueHandle inheritableCopy(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
    return win::UniqueHandle(copy);
}

win::UniqueHandle makeJob(const ProcessSpec& launch) {
    win::UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // A crashing tool ends at once instead of waiting on an error-report dialog.
    info.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (launch.addressSpaceLimit > 0) {
        info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        info.ProcessMemoryLimit = static_cast<SIZE_T>(launch.addressSpaceLimit);
    }
    if (launch.cpuTimeLimit > 0) {
        info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
        info.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart =
            static_cast<LONGLONG>(launch.cpuTimeLimit) * 10'000'000;  // 100 ns units
    }
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) return {};
    return job;
}

bool jobHitTimeLimit(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION acc{};
    return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &acc, sizeof acc, nullptr) &&
           acc.TotalTerminatedProcesses > 0;
}

// Reads a pipe to its end (all writers closed) on a thread of its own, so the
// child never blocks on a full pipe while the caller waits for it.
class PipeReader {
public:
    PipeReader(HANDLE pipe, std::string& out)
        : thread_([pipe, &out] {
              char buf[65536];
              DWORD n = 0;
              while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
          }) {}
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader() { thread_.join(); }

private:
    std::thread thread_;
};

struct Launched {
    win::UniqueHandle process;
    win::UniqueHandle thread;
};

Result<Launched> launchSuspended(const ProcessSpec& launch, HANDLE outWrite, HANDLE errWrite) {
    std::wstring program = win::widePath(launch.program);
    std::wstring line = win::buildCommandLine(launch.program, launch.args);
    std::wstring folder;
    if (launch.workingFolder) {
        folder = win::withoutExtendedPrefix(win::finalPath(win::handleOf(*launch.workingFolder)));
        if (folder.empty()) return fail(Error::plain("exec: " + win::errorText(GetLastError())));
    }

    std::lock_guard lock(g_spawnMutex);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    win::UniqueHandle nul(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    win::UniqueHandle out = inheritableCopy(outWrite);
    win::UniqueHandle err = inheritableCopy(errWrite);
    if (!nul || !out || !err) return fail(Error::plain("pipe: " + win::errorText(GetLastError())));

    // Exactly these three handles are inherited, whatever else is inheritable.
    HANDLE handles[3] = {nul.get(), out.get(), err.get()};
    size_t handleCount = out.get() == err.get() ? 2 : 3;
    SIZE_T attrSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
    std::string attrBuf(attrSize, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    bool haveAttrs = InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
                     UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                               handleCount * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = out.get();
    si.StartupInfo.hStdError = err.get();
    si.lpAttributeList = haveAttrs ? attrs : nullptr;

    // DETACHED_PROCESS: no console at all, so no window and no Ctrl-C of the
    // user's console reaching the tool directly (the job stops it). Under Wine
    // it also starts faster than CREATE_NO_WINDOW. Suspended until it is in its job.
    DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT |
                  (haveAttrs ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
    DWORD err2 = GetLastError();
    if (haveAttrs) DeleteProcThreadAttributeList(attrs);
    if (!ok) return fail(Error::plain(describeStartError(err2)));
    return Launched{win::UniqueHandle(pi.hProcess), win::UniqueHandle(pi.hThread)};
}

std::string stoppedWording() {
    int sig = interruptSignal();
    return sig == SIGINT || sig == SIGBREAK ? "signal: interrupt" : "signal: terminated";
}

// The wordings of the POSIX layer where Windows has the same cause.
std::string describeExitCode(DWORD code) {
    switch (code) {
        case 0xC0000005: return "exception: access violation";
        case 0xC00000FD: return "exception: stack overflow";
        case 0xC0000409: return "exception: stack buffer overrun";
        case 0xC0000017: return "exception: out of memory";
        case kControlCExit: return "signal: interrupt";
        default: break;
    }
    if (code >= 0xC0000000) return strprintf("exit status 0x%08lX", static_cast<unsigned long>(code));
    return strprintf("exit status %lu", static_cast<unsigned long>(code));
}

std::string describeStartError(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return "exec: no such file or directory";
        case ERROR_ACCESS_DENIED: return "exec: permission denied";
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH: return "exec: exec format error";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "exec: cannot allocate memory";
        default: return "exec: " + win::errorText(err);
    }
}

}  // namespace

// No names for open files on Windows: the path, made absolute, of the very
// file that is open. The engine opens it with delete sharing (so that the
// result may replace it at the end) and checks before that replacement that
// the name still leads to the file it opened.
std::string childPathOf(const File& f, const std::string& path) {
    std::wstring full = win::withoutExtendedPrefix(win::finalPath(win::handleOf(f)));
    if (!full.empty()) return win::toUtf8(full);
    std::wstring w = win::toWide(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring abs(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, abs.data(), nullptr);
    abs.resize(n);
    return win::toUtf8(abs);
}

ProcessResult runProcess(const ProcessSpec& launch) {
    // Inherited by the tools: a crash or a missing disk gives an exit code,
    // never a dialog (or a debugger) that waits for someone.
    static const UINT errorMode [[maybe_unused]] =
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ProcessResult result;
    if (interruptRequested()) {
        result.error = Error::plain("not started: interrupted");
        return result;
    }

    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        result.error = Error::plain("pipe: " + win::errorText(GetLastError()));
        return result;
    }
    win::UniqueHandle outRead(readEnd), outWrite(writeEnd);
    // Shared files need nothing here: they stay open in this process, and the
    // tool opens them by the name childPathOf gave.
    HANDLE stdoutTarget = launch.stdoutFile ? win::handleOf(*launch.stdoutFile) : outWrite.get();

    win::UniqueHandle job = makeJob(launch);
    if (!job) {
        result.error = Error::plain("job: " + win::errorText(GetLastError()));
        return result;
    }
    auto started = launchSuspended(launch, stdoutTarget, outWrite.get());
    outWrite.reset();  // only the child writes now: its end closes the pipe
    if (!started) {
        result.error = started.error();
        return result;
    }
    if (!AssignProcessToJobObject(job.get(), started->process.get())) {
        DWORD err = GetLastError();
        TerminateProcess(started->process.get(), 1);
        WaitForSingleObject(started->process.get(), INFINITE);
        result.error = Error::plain("job: " + win::errorText(err));
        return result;
    }

    bool stopped = false;
    {
        PipeReader reader(outRead.get(), result.output);
        ResumeThread(started->thread.get());
        HANDLE waits[2] = {started->process.get(), win::interruptEvent()};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            stopped = true;
            TerminateJobObject(job.get(), kControlCExit);
            WaitForSingleObject(started->process.get(), INFINITE);
        }
        // Anything the tool started and left running goes with it, so that the
        // pipe's last writer is gone and the reader finishes.
        TerminateJobObject(job.get(), kControlCExit);
    }

    DWORD code = 0;
    GetExitCodeProcess(started->process.get(), &code);
    if (stopped) {
        result.error = Error::plain(stoppedWording());
    } else if (code != 0 && jobHitTimeLimit(job.get())) {
        result.error = Error::plain("signal: CPU time limit exceeded");
    } else if (code != 0) {
        result.error = Error::plain(describeExitCode(code));
    }
    return result;
}

}  // namespace glimsor
