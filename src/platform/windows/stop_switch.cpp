/*
 * A stop request is kept both as a flag to poll and as a manual-reset event to wait on, which
 * stays signalled once set, so later waits return at once too.
 */
#include "platform/stop_switch.hpp"

#include <windows.h>

#include "platform/windows/handles.hpp"

namespace glimsor {

StopSwitch::StopSwitch() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event) wait_ = win::nativeOf(event);
}

StopSwitch::~StopSwitch() {
    if (wait_ != kNoHandle) CloseHandle(reinterpret_cast<HANDLE>(wait_));
}

void StopSwitch::request() {
    requested_.store(true);
    if (wait_ != kNoHandle) SetEvent(reinterpret_cast<HANDLE>(wait_));
}

bool StopSwitch::requested() const { return requested_.load(); }

NativeHandle StopSwitch::handle() const { return wait_; }

}  // namespace glimsor
