#pragma once
// Interrupt requests (SIGINT, SIGTERM, SIGHUP; Ctrl-C and closing the console on
// Windows). The handlers only record the request; the process runner stops the
// running tool and the callers unwind through their normal failure paths before
// the process ends with that signal.
#include "platform/file.hpp"

namespace glimsor {

void installInterruptHandlers();
// Records an interrupt as if `sig` had arrived.
void requestInterrupt(int sig);
// Stops running and further tool runs without any signal (the window was closed).
void requestStop();
bool interruptRequested();  // a signal arrived or a stop was requested
int interruptSignal();      // the signal that arrived; 0 when none
// Becomes readable (signalled) once an interrupt has been requested; for event
// loops. Owned by this module: never close it.
NativeHandle interruptHandle();
// Ends the process with the usual status of the recorded signal.
[[noreturn]] void exitWithInterruptSignal();

}  // namespace glimsor
