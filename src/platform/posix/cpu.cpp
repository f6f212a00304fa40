#include "platform/cpu.hpp"

#include <sched.h>
#include <unistd.h>

namespace glimsor {

int usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    // A mask wider than cpu_set_t (over 1024 processors) or no affinity call.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace glimsor
