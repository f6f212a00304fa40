#pragma once
// Interrupt requests (SIGINT, SIGTERM, SIGHUP). The handlers only record the
// signal; the process runner stops the running tool and the callers unwind
// through their normal failure paths before the process ends with that signal.

namespace glimsor {

void installInterruptHandlers();
// Records an interrupt as if `sig` had arrived.
void requestInterrupt(int sig);
// Stops running and further tool runs without any signal (the window was closed).
void requestStop();
bool interruptRequested();  // a signal arrived or a stop was requested
int interruptSignal();      // the signal that arrived; 0 when none
// Readable once an interrupt has been requested; for poll loops.
int interruptFd();
// Ends the process with the usual status of the recorded signal.
[[noreturn]] void exitWithInterruptSignal();

}  // namespace glimsor
