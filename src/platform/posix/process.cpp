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

const char* signalWording(int sig) {
    switch (sig) {
        case SIGKILL: return "killed";
        case SIGINT: return "interrupt";
        case SIGTERM: return "terminated";
        case SIGHUP: return "hangup";
        case SIGSEGV: return "segmentation fault";
        case SIGABRT: return "aborted";
        case SIGBUS: return "bus error";
        case SIGFPE: return "floating point exception";
        case SIGILL: return "illegal instruction";
        case SIGPIPE: return "broken pipe";
        case SIGXCPU: return "CPU time limit exceeded";
        case SIGXFSZ: return "file size limit exceeded";
        default: return nullptr;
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

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return strprintf("exit status %d", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (const char* w = signalWording(sig)) return strprintf("signal: %s", w);
        return strprintf("signal: %d", sig);
    }
    return strprintf("wait status %d", status);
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

ProcessResult runProcess(const ProcessSpec& launch) {
    ProcessResult result;
    if (interruptRequested()) {
        result.error = Error::plain("not started: interrupted");
        return result;
    }

    const std::string program = programPath(launch);
    std::vector<std::string> storage;
    storage.reserve(launch.args.size() + 1);
    storage.push_back(launch.program);
    for (const auto& a : launch.args) storage.push_back(a);
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    File nullFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int outPipe[2], errPipe[2];
    if (!nullFd || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = Error::plain(strprintf("pipe: %s", std::strerror(errno)));
        return result;
    }
    File outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = Error::plain(strprintf("pipe: %s", std::strerror(errno)));
        return result;
    }
    File errRead(errPipe[0]), errWrite(errPipe[1]);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        result.error = Error::plain(strprintf("fork: %s", std::strerror(errno)));
        return result;
    }
    if (pid == 0)
        childExec(launch, program.c_str(), argv.data(), parent, posix::fd(nullFd), posix::fd(outWrite),
                  posix::fd(errWrite));
    ::setpgid(pid, pid);  // also here, so the group exists before any kill below

    outWrite.reset();
    errWrite.reset();
    nullFd.reset();

    // The report pipe closes on a successful exec; otherwise it carries errno.
    int execErr = 0;
    ssize_t n;
    do {
        n = ::read(posix::fd(errRead), &execErr, sizeof execErr);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof execErr) {
        waitChild(pid);
        result.error = Error::plain(describeExecErrno(execErr));
        return result;
    }

    // Collect output until the child closes it; watch for an interrupt meanwhile.
    ::fcntl(posix::fd(outRead), F_SETFL, ::fcntl(posix::fd(outRead), F_GETFL) | O_NONBLOCK);
    bool open = true;
    bool stopping = false;
    int waitedMs = 0;
    while (open) {
        pollfd fds[2] = {{posix::fd(outRead), POLLIN, 0}, {static_cast<int>(interruptHandle()), POLLIN, 0}};
        int nfds = (stopping || fds[1].fd < 0) ? 1 : 2;
        int r = ::poll(fds, static_cast<nfds_t>(nfds), stopping ? 100 : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) readAvailable(posix::fd(outRead), result.output, open);
        if (!stopping && nfds == 2 && fds[1].revents) {
            stopping = true;
            int sig = interruptSignal();
            ::kill(-pid, sig > 0 ? sig : SIGTERM);
        } else if (stopping && r == 0) {
            waitedMs += 100;
            if (waitedMs >= kStopGraceMs) ::kill(-pid, SIGKILL);
        }
    }
    int status = waitChild(pid);
    if (stopping) {
        result.error = Error::plain(describeWaitStatus(status) == "exit status 0" ? "signal: interrupt"
                                                                                  : describeWaitStatus(status));
    } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        result.error = Error::plain(describeWaitStatus(status));
    }
    return result;
}

}  // namespace glimsor
