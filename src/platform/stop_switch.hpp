#pragma once
// A stop request for one piece of work (the window's "停止" on one file),
// apart from the process-wide interrupt: the tool it runs now is ended with
// its process group (a job on Windows), and no further tool of it starts.
#include <atomic>

#include "platform/file.hpp"

namespace glimsor {

class StopSwitch {
public:
    StopSwitch();
    StopSwitch(const StopSwitch&) = delete;
    StopSwitch& operator=(const StopSwitch&) = delete;
    ~StopSwitch();

    // From any thread, any number of times.
    void request();
    bool requested() const;
    // Becomes readable (signalled) once requested; kNoHandle where the system
    // gave none, and then only requested() tells.
    NativeHandle handle() const;

private:
    std::atomic<bool> requested_{false};
    NativeHandle wait_ = kNoHandle;
    NativeHandle poke_ = kNoHandle;  // the writing end, where there is one
};

}  // namespace glimsor
