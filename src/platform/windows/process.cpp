// Tools run with CreateProcessW: no shell, no search of PATH, no console of
// their own, standard input from NUL, their output through one pipe. Each run
// has its own job object, which carries the ceilings and ends every process
// of the run when the run is stopped, or when this process ends however it
// ends (kill-on-close).
//
// The tools are built against msvcrt and read names through its narrow
// functions. That these take UTF-8 under the UTF-8 code page is documented
// for the system's "A" functions, not for msvcrt; and the tools are not
// long-path aware. So they only ever see names that are plain ASCII and
// short: a shared file under any other name is handed over as a copy in the
// tool's working folder, and a working folder too long for them is refused
// with a line that says so.
#include "platform/process.hpp"

#include <signal.h>

#include <mutex>
#include <thread>

#include "common/strformat.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/interrupt_event.hpp"
#include "platform/windows/start_error.hpp"

namespace glimsor {

namespace {

// What Windows gives a console program ended by Ctrl-C; used for stopped runs.
constexpr DWORD kControlCExit = 0xC000013A;

// Not in every SDK's headers.
constexpr DWORD kErrorVirusInfected = 225;              // ERROR_VIRUS_INFECTED
constexpr DWORD kErrorVirusDeleted = 226;               // ERROR_VIRUS_DELETED
constexpr DWORD kErrorNoSaferUiByPolicy = 786;          // ERROR_ACCESS_DISABLED_NO_SAFER_UI_BY_POLICY
constexpr DWORD kErrorDisabledByPolicy = 1260;          // ERROR_ACCESS_DISABLED_BY_POLICY
constexpr DWORD kErrorIntegrityPolicyViolation = 4551;  // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION

// A program that is not long-path aware reaches a file only by a full name
// below MAX_PATH; its working folder must leave room for "\" and a short name.
constexpr size_t kStandInNameMax = 16;
constexpr size_t kToolFolderMax = MAX_PATH - 2 - kStandInNameMax;
constexpr const char* kFolderTooLong = "文件夹路径过长 (%d 个字符, 压缩工具最多支持 %d 个): %s";
constexpr const char* kStandInFailed = "无法为工具准备输入文件: %s";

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

// The working folder as the tool may be given it: its full path, or its
// short (8.3) form where the full one is too long and the volume has short names.
Result<std::wstring> toolFolderPath(const File& folder) {
    std::wstring full = win::withoutExtendedPrefix(win::handlePath(win::handleOf(folder)));
    if (full.empty()) return fail(Error::plain("exec: " + win::errorText(GetLastError())));
    if (full.size() <= kToolFolderMax) return full;
    const std::wstring extended = win::widePath(win::toUtf8(full));
    std::wstring shortForm(extended.size() + 1, L'\0');
    const DWORD n = GetShortPathNameW(extended.c_str(), shortForm.data(), static_cast<DWORD>(shortForm.size()));
    if (n > 0 && n < shortForm.size()) {
        shortForm = win::withoutExtendedPrefix(shortForm.substr(0, n));
        if (shortForm.size() <= kToolFolderMax && shortForm.find(L"\\\\?\\") != 0) return shortForm;
    }
    // The user's folder that holds the private one is what the line names.
    std::string shown = win::toUtf8(full);
    if (const size_t sep = shown.find_last_of('\\'); sep != std::string::npos && sep > 0) shown.resize(sep);
    return fail(Error::plain(
        strprintf(kFolderTooLong, static_cast<int>(full.size()), static_cast<int>(kToolFolderMax), shown.c_str())));
}

Result<Launched> launchSuspended(const ProcessSpec& launch, HANDLE outWrite, HANDLE errWrite) {
    std::wstring program = win::widePath(launch.program);
    std::wstring line = win::buildCommandLine(launch.program, launch.args);
    std::wstring folder;
    if (launch.workingFolder) {
        auto path = toolFolderPath(*launch.workingFolder);
        if (!path) return fail(path.error());
        folder = std::move(*path);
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
    if (!ok) return fail(Error::plain(win::describeStartError(err2, launch.program)));
    return Launched{win::UniqueHandle(pi.hProcess), win::UniqueHandle(pi.hThread)};
}

Signal stoppedSignal() {
    int sig = interruptSignal();
    return sig == SIGINT || sig == SIGBREAK ? Signal::interrupt : Signal::terminated;
}

// Puts how the tool ended into the result's fields, in the terms the POSIX
// layer uses where Windows has the same cause, and sets the error of a failure.
void recordEnd(DWORD code, bool stopped, HANDLE job, ProcessResult& result) {
    if (stopped) {
        result.signal = stoppedSignal();
    } else if (code != 0 && jobHitTimeLimit(job)) {
        result.signal = Signal::cpuTimeLimit;
    } else if (code == kControlCExit) {
        result.signal = Signal::interrupt;
    } else {
        result.exitCode = code;
        if (code == 0) return;
    }
    result.error = Error::of(Fault::toolFailed, describeEnd(result), result.exitCode.value_or(-1));
}

}  // namespace

namespace win {

std::string describeStartError(DWORD err, const std::string& program) {
    size_t sep = program.find_last_of("/\\");
    const std::string tool = sep == std::string::npos ? program : program.substr(sep + 1);
    const char* why = nullptr;
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            // The tools were all written at start: one that is gone now was
            // most likely taken away by an antivirus program.
            if (GetFileAttributesW(win::widePath(program).c_str()) == INVALID_FILE_ATTRIBUTES)
                why = "工具文件已不存在 (可能被杀毒软件删除或隔离)";
            break;
        case ERROR_ACCESS_DENIED: why = "系统拒绝运行它 (可能被安全策略或杀毒软件阻止)"; break;
        case kErrorVirusInfected: why = "杀毒软件认为它含有病毒, 阻止了它的运行"; break;
        case kErrorVirusDeleted: why = "杀毒软件认为它含有病毒, 已将它删除"; break;
        case kErrorDisabledByPolicy:
        case kErrorNoSaferUiByPolicy:
        case kErrorIntegrityPolicyViolation: why = "系统的应用程序控制策略阻止了它的运行"; break;
        default: break;
    }
    if (why) return strprintf("无法启动工具 %s: %s", tool.c_str(), why);
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY: return "exec: no such file or directory";
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH: return "exec: exec format error";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return "exec: cannot allocate memory";
        default: return "exec: " + win::errorText(err);
    }
}

}  // namespace win

namespace {

// Whether the tools can open `name` as it is: printable ASCII, below MAX_PATH.
bool safeForTools(const std::string& name) {
    if (name.empty() || name.size() >= MAX_PATH - 1) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Copies of shared files in the tool's working folder, standing in for names
// the tools cannot open; removed with this.
class StandIns {
public:
    StandIns() = default;
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    ~StandIns() {
        for (const auto& s : made_) (void)removeEntry(*folder_, s.name);
    }

    // Puts copies in place of the arguments that name a shared file unsafely.
    Status prepare(ProcessSpec& launch) {
        for (size_t i = 0; i < launch.sharedFiles.size(); ++i) {
            const File& shared = *launch.sharedFiles[i];
            const std::string original = childPathOf(shared, std::string());
            if (safeForTools(original) || !launch.workingFolder) continue;
            bool named = false;
            for (const auto& a : launch.args) named = named || a == original;
            if (!named) continue;
            folder_ = launch.workingFolder;
            const std::string name = "glimsor-input-" + std::to_string(i);
            if (auto st = copyInto(shared, name); !st) return st;
            made_.push_back({name, original});
            for (auto& a : launch.args)
                if (a == original) a = name;
        }
        return {};
    }

    // The tool's words name the file the user knows, not the copy.
    std::string restoreNames(std::string text) const {
        for (const auto& s : made_)
            for (size_t at = text.find(s.name); at != std::string::npos; at = text.find(s.name, at)) {
                text.replace(at, s.name.size(), s.original);
                at += s.original.size();
            }
        return text;
    }

private:
    Status copyInto(const File& from, const std::string& name) {
        (void)removeEntry(*folder_, name);
        auto out = createEntry(*folder_, name, 0600);
        if (!out) return fail(Error::wrap(strprintf(kStandInFailed, out.error().text.c_str()), out.error()));
        if (auto copied = copyData(from, *out); !copied)
            return fail(Error::wrap(strprintf(kStandInFailed, copied.error().text.c_str()), copied.error()));
        made_.push_back({name, {}});  // removed whatever happens next
        auto closed = closeFile(*out);
        made_.pop_back();
        if (!closed) {
            (void)removeEntry(*folder_, name);
            return closed;
        }
        return {};
    }

    struct Made {
        std::string name, original;
    };
    const File* folder_ = nullptr;
    std::vector<Made> made_;
};

}  // namespace

// No names for open files on Windows: the path, made absolute, of the very
// file that is open. The engine opens it with delete sharing (so that the
// result may replace it at the end) and checks before that replacement that
// the name still leads to the file it opened.
std::string childPathOf(const File& f, const std::string& path) {
    std::wstring full = win::withoutExtendedPrefix(win::handlePath(win::handleOf(f)));
    if (!full.empty()) return win::toUtf8(full);
    std::wstring w = win::toWide(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring abs(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, abs.data(), nullptr);
    abs.resize(n);
    return win::toUtf8(abs);
}

bool toolsWorkInToolFolder() { return true; }

ProcessResult runProcess(const ProcessSpec& requested) {
    // Inherited by the tools: a crash or a missing disk gives an exit code,
    // never a dialog (or a debugger) that waits for someone.
    static const UINT errorMode [[maybe_unused]] =
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ProcessResult result;
    if (interruptRequested() || (requested.stop && requested.stop->requested())) {
        result.error = Error::plain("not started: interrupted");
        return result;
    }
    ProcessSpec launch = requested;
    StandIns standIns;
    if (auto st = standIns.prepare(launch); !st) {
        result.error = st.error();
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
        // The run's own stop, where there is one, is waited for with the interrupt.
        HANDLE waits[3] = {started->process.get(), win::interruptEvent(), nullptr};
        DWORD count = 2;
        if (launch.stop && launch.stop->handle() != kNoHandle)
            waits[count++] = reinterpret_cast<HANDLE>(launch.stop->handle());
        const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_OBJECT_0 + 2) {
            stopped = true;
            TerminateJobObject(job.get(), kControlCExit);
            WaitForSingleObject(started->process.get(), INFINITE);
        }
        // Anything the tool started and left running goes with it, so that the
        // pipe's last writer is gone and the reader finishes.
        TerminateJobObject(job.get(), kControlCExit);
    }

    result.output = standIns.restoreNames(std::move(result.output));
    DWORD code = 0;
    GetExitCodeProcess(started->process.get(), &code);
    recordEnd(code, stopped, job.get(), result);
    return result;
}

}  // namespace glimsor
