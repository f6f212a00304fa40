/*
 * Keeps the first interrupt signal and a separate stop flag in atomics, and wakes pollers by
 * writing a byte to a pipe. Nothing here reads that byte back, so the handle stays readable until
 * its holder drains it. At the end the process can die by the recorded signal.
 */
#include "platform/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace glimsor {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_stop{false};
int g_pipe[2] = {-1, -1};

void ensurePipe() {
    if (g_pipe[0] >= 0) return;
    // Non-blocking, so a full pipe cannot stall the signal handler.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
}

void onSignal(int sig) {
    int expected = 0;
    // Only the first signal sticks: SIGTERM after SIGINT leaves SIGINT recorded.
    g_signal.compare_exchange_strong(expected, sig);
    if (g_pipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
    }
}

}  // namespace

void installInterruptHandlers() {
    // onSignal never creates the pipe, so it must exist before the handlers.
    ensurePipe();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    // A closed output pipe must not kill the process; writes then just fail.
    ::signal(SIGPIPE, SIG_IGN);
}

void requestInterrupt(int sig) {
    ensurePipe();
    onSignal(sig);
}

void requestStop() {
    ensurePipe();
    g_stop.store(true);
    if (g_pipe[1] >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &c, 1);
    }
}

bool interruptRequested() { return g_signal.load() != 0 || g_stop.load(); }
int interruptSignal() { return g_signal.load(); }

NativeHandle interruptHandle() {
    ensurePipe();
    return g_pipe[0];
}

void exitWithInterruptSignal() {
    int sig = g_signal.load();
    if (sig == 0) std::_Exit(1);
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    // Reached only if raise returns: SIGINT, 2, then exits with 130.
    std::_Exit(128 + sig);
}

}  // namespace glimsor
