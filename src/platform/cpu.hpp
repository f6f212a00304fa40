#pragma once
// The processors this process may use.

namespace glimsor {

// Processors in this process's affinity mask (not the machine's total); at least 1.
int usableProcessorCount();

}  // namespace glimsor
