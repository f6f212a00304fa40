#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/strformat.hpp"
#include "platform/interrupt.hpp"
#include "platform/posix/descriptors.hpp"

namespace glimsor {

namespace {

Signal signalOf(int sig) {
    switch (sig) {
        case SIGKILL: return Signal::killed;
        case SIGINT: return Signal::interrupt;
        case SIGTERM: return Signal::terminated;
        case SIGHUP: return Signal::hangup;
        case SIGSEGV: return Signal::segmentationFault;
        case SIGABRT: return Signal::aborted;
        case SIGBUS: return Signal::busError;
        case SIGFPE: return Signal::floatingPointException;
        case SIGILL: return Signal::illegalInstruction;
        case SIGPIPE: return Signal::brokenPipe;
        case SIGXCPU: return Signal::cpuTimeLimit;
        case SIGXFSZ: return Signal::fileSizeLimit;
        default: return Signal::unnamed;
    }
}

// Grace period between asking a stopped tool to end and killing it.
constexpr int kStopGraceMs = 2000;
// CPU seconds between SIGXCPU and SIGKILL, so the tool ends with the telling signal.
constexpr rlim_t kCpuGraceSeconds = 5;

// Lowers a resource limit, never raises it: raising the hard limit fails for an
// ordinary user (and would override a limit the user set on purpose).
bool lowerLimit(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit lim {};
    if (::getrlimit(resource, &lim) != 0) return false;
    if (hard < lim.rlim_max) lim.rlim_max = hard;
    if (soft < lim.rlim_cur) lim.rlim_cur = soft;
    if (lim.rlim_max < lim.rlim_cur) lim.rlim_cur = lim.rlim_max;
    return ::setrlimit(resource, &lim) == 0;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void childExec(const ProcessSpec& launch, const char* program, char* const* argv, pid_t parent, int nullFd,
                            int outFd, int errReportFd) {
    // The tool dies with us, however we die; a parent already gone before this
    // line is caught by the check after it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Its own process group, so that stopping the tool also stops anything it started.
    ::setpgid(0, 0);

    int stdoutTarget = launch.stdoutFile ? posix::fd(*launch.stdoutFile) : outFd;
    bool ok = ::dup2(nullFd, 0) >= 0 && ::dup2(stdoutTarget, 1) >= 0 && ::dup2(outFd, 2) >= 0;
    // Shared files keep their numbers (never 0-2, see posix::adopt) across exec.
    for (const File* f : launch.sharedFiles) ok = ok && ::fcntl(posix::fd(*f), F_SETFD, 0) == 0;
    if (ok && launch.workingFolder) ok = ::fchdir(posix::fd(*launch.workingFolder)) == 0;
    if (ok && launch.addressSpaceLimit > 0)
        ok = lowerLimit(RLIMIT_AS, launch.addressSpaceLimit, launch.addressSpaceLimit);
    if (ok && launch.cpuTimeLimit > 0)
        ok = lowerLimit(RLIMIT_CPU, launch.cpuTimeLimit, launch.cpuTimeLimit + kCpuGraceSeconds) &&
             lowerLimit(RLIMIT_CORE, 0, 0);
    if (ok) ::execv(program, argv);
    int err = errno;
    [[maybe_unused]] ssize_t n = ::write(errReportFd, &err, sizeof err);
    ::_exit(127);
}

void readAvailable(int fd, std::string& out, bool& open) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        open = false;
    }
}

int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Puts the wait status into the result's fields and sets its error when the
// run failed. A tool asked to stop that still exits 0 counts as interrupted.
void recordEnd(int status, bool stopping, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
        if (*result.exitCode == 0 && stopping) {
            result.exitCode.reset();
            result.signal = Signal::interrupt;
        }
    } else if (WIFSIGNALED(status)) {
        result.signalNumber = WTERMSIG(status);
        result.signal = signalOf(result.signalNumber);
    } else {
        result.error = Error::plain(strprintf("wait status %d", status));
        return;
    }
    if (result.exitCode != 0)
        result.error = Error::of(Fault::toolFailed, describeEnd(result), result.exitCode.value_or(-1));
}

std::string describeExecErrno(int err) {
    switch (err) {
        case ENOENT: return "exec: no such file or directory";
        case EACCES: return "exec: permission denied";
        case ENOEXEC: return "exec: exec format error";
        case ENOMEM: return "exec: cannot allocate memory";
        default: return strprintf("exec: %s", std::strerror(err));
    }
}

// The program as the child finds it after changing to its working folder.
std::string programPath(const ProcessSpec& launch) {
    if (!launch.workingFolder || launch.program.starts_with('/')) return launch.program;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return launch.program;
    return std::string(cwd) + "/" + launch.program;
}

}  // namespace

std::string childPathOf(const File& f, const std::string& path) {
    static const char* const fdFolder = ::access("/dev/fd", X_OK) == 0         ? "/dev/fd"
                                        : ::access("/proc/self/fd", X_OK) == 0 ? "/proc/self/fd"
                                                                               : nullptr;
    if (fdFolder) return strprintf("%s/%d", fdFolder, posix::fd(f));
    if (path.starts_with('/')) return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

namespace {

// The argument vector exec takes; its strings live in `storage`.
std::vector<char*> argvOf(const ProcessSpec& launch, std::vector<std::string>& storage) {
    storage.reserve(launch.args.size() + 1);
    storage.push_back(launch.program);
    for (const auto& a : launch.args) storage.push_back(a);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

struct Child {
    pid_t pid = -1;
    File output;      // its standard output and error (or error only)
    File execReport;  // closes on a successful exec; otherwise carries errno
};

Result<Child> startChild(const ProcessSpec& launch) {
    const std::string program = programPath(launch);
    std::vector<std::string> storage;
    const std::vector<char*> argv = argvOf(launch, storage);

    File nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int outPipe[2], errPipe[2];
    if (!nullFd || ::pipe2(outPipe, O_CLOEXEC) != 0) return fail(strprintf("pipe: %s", std::strerror(errno)));
    File outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return fail(strprintf("pipe: %s", std::strerror(errno)));
    File errRead(errPipe[0]), errWrite(errPipe[1]);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return fail(strprintf("fork: %s", std::strerror(errno)));
    if (pid == 0)
        childExec(launch, program.c_str(), argv.data(), parent, posix::fd(nullFd), posix::fd(outWrite),
                  posix::fd(errWrite));
    ::setpgid(pid, pid);  // also here, so the group exists before any kill below
    return Child{pid, std::move(outRead), std::move(errRead)};
}

// The errno of a failed exec; none once the program runs.
std::optional<int> execFailure(const File& report) {
    int execErr = 0;
    ssize_t n;
    do {
        n = ::read(posix::fd(report), &execErr, sizeof execErr);
    } while (n < 0 && errno == EINTR);
    if (n != sizeof execErr) return std::nullopt;
    return execErr;
}

// Collects output until the child closes it, stopping the child's group if an
// interrupt, or the run's own stop, is requested meanwhile. Returns whether it
// was stopped.
bool collectOutput(const Child& child, const StopSwitch* stop, std::string& output) {
    const int outFd = posix::fd(child.output);
    ::fcntl(outFd, F_SETFL, ::fcntl(outFd, F_GETFL) | O_NONBLOCK);
    const int stopFd = stop ? static_cast<int>(stop->handle()) : -1;
    bool open = true;
    bool stopping = false;
    int waitedMs = 0;
    while (open) {
        // A negative descriptor is passed over by poll.
        pollfd fds[3] = {{outFd, POLLIN, 0},
                         {stopping ? -1 : static_cast<int>(interruptHandle()), POLLIN, 0},
                         {stopping ? -1 : stopFd, POLLIN, 0}};
        int r = ::poll(fds, 3, stopping ? 100 : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) readAvailable(outFd, output, open);
        if (!stopping && (fds[1].revents || fds[2].revents)) {
            stopping = true;
            int sig = fds[1].revents ? interruptSignal() : 0;
            ::kill(-child.pid, sig > 0 ? sig : SIGTERM);
        } else if (stopping && r == 0) {
            waitedMs += 100;
            if (waitedMs >= kStopGraceMs) ::kill(-child.pid, SIGKILL);
        }
    }
    return stopping;
}

}  // namespace

bool toolsWorkInToolFolder() { return false; }

ProcessResult runProcess(const ProcessSpec& launch) {
    ProcessResult result;
    if (interruptRequested() || (launch.stop && launch.stop->requested())) {
        result.error = Error::plain("not started: interrupted");
        return result;
    }
    auto child = startChild(launch);
    if (!child) {
        result.error = child.error();
        return result;
    }
    if (auto err = execFailure(child->execReport)) {
        waitChild(child->pid);
        result.error = Error::plain(describeExecErrno(*err));
        return result;
    }
    const bool stopping = collectOutput(*child, launch.stop, result.output);
    recordEnd(waitChild(child->pid), stopping, result);
    return result;
}

}  // namespace glimsor
