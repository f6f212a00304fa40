#pragma once
// What the machine offers this process.
#include <cstdint>

namespace glimsor {

// Processors this process may run on (its affinity mask, not the machine's
// total); at least 1.
int usableProcessorCount();
// Installed physical memory in bytes; 0 when it cannot be found out.
uint64_t physicalMemoryBytes();

}  // namespace glimsor
