/*
 * Asks the system which processors this process may use and how much memory is installed, with a
 * fallback answer where a call fails.
 */
#include <sched.h>
#include <unistd.h>

#include "platform/machine.hpp"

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

uint64_t physicalMemoryBytes() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Widened before multiplying, since a 32-bit long would overflow: 1048576 pages of 4096 bytes
    // make 4 GiB.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace glimsor
