#include "platform/stop_switch.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace glimsor {

StopSwitch::StopSwitch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wait_ = fds[0];
    poke_ = fds[1];
}

StopSwitch::~StopSwitch() {
    if (wait_ >= 0) ::close(static_cast<int>(wait_));
    if (poke_ >= 0) ::close(static_cast<int>(poke_));
}

void StopSwitch::request() {
    // One byte stays in the pipe: it is never read, so the end stays readable.
    if (!requested_.exchange(true) && poke_ >= 0) {
        char c = 1;
        [[maybe_unused]] ssize_t n = ::write(static_cast<int>(poke_), &c, 1);
    }
}

bool StopSwitch::requested() const { return requested_.load(); }

NativeHandle StopSwitch::handle() const { return wait_; }

}  // namespace glimsor
