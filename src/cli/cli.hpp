#pragma once
#include <string>
#include <vector>

namespace glimsor {

// Compresses the given files and folders in place, one after another, printing
// one line per file on standard output. Returns the process exit status.
int runCLI(const std::vector<std::string>& args);

}  // namespace glimsor
