// Ctrl-C, Ctrl-Break and the closing of the console window (and log-off and
// shut-down) arrive on a thread of their own through the console control
// handler. Like the signals on Linux they are only recorded; the process
// runner stops the running tool and the callers unwind through their failure
// paths (removing the work files in progress) before the process ends.
// glimsor.exe itself is windowed and has no console, so these reach only
// console programs built on this layer; the program's own way in is the
// window's close, through requestStop.
#include "platform/interrupt.hpp"

#include <signal.h>

#include <atomic>
#include <cstdlib>

#include "platform/windows/interrupt_event.hpp"

namespace glimsor {

namespace {

// The exit code Windows itself gives a console program ended by Ctrl-C.
constexpr UINT kControlCExit = 0xC000013A;
// A closed console ends the process about 5 s after the handler was called,
// whatever the handler does; the clean-up gets most of that time.
constexpr DWORD kCloseCleanupMs = 4500;

std::atomic<int> g_signal{0};
std::atomic<bool> g_stop{false};

HANDLE manualEvent() {
    // Never closed: it lives as long as the process.
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// Signalled when the main thread has cleaned up and is about to end the process.
HANDLE cleanedUpEvent() {
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

void record(int sig) {
    int expected = 0;
    g_signal.compare_exchange_strong(expected, sig);
    SetEvent(manualEvent());
}

BOOL WINAPI onConsoleEvent(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT: record(SIGINT); return TRUE;
        case CTRL_BREAK_EVENT: record(SIGBREAK); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            record(SIGTERM);
            // Returning lets the system end the process at once: hold it until
            // the work files in progress and the tool folder are gone.
            WaitForSingleObject(cleanedUpEvent(), kCloseCleanupMs);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

namespace win {
HANDLE interruptEvent() { return manualEvent(); }
}  // namespace win

void installInterruptHandlers() {
    manualEvent();
    cleanedUpEvent();
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void requestInterrupt(int sig) { record(sig); }

void requestStop() {
    g_stop.store(true);
    SetEvent(manualEvent());
}

bool interruptRequested() { return g_signal.load() != 0 || g_stop.load(); }
int interruptSignal() { return g_signal.load(); }

NativeHandle interruptHandle() { return reinterpret_cast<NativeHandle>(manualEvent()); }

void exitWithInterruptSignal() {
    SetEvent(cleanedUpEvent());
    if (g_signal.load() == 0) std::_Exit(1);
    ExitProcess(kControlCExit);
}

}  // namespace glimsor
