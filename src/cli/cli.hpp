#pragma once
#include <string>
#include <vector>

#include "cli/switches.hpp"
#include "engine/options.hpp"

namespace glimsor {

// Compresses the given files and folders in place, several files at once,
// printing one line per file on standard output exactly as a run of one file
// after another would. Returns the process exit status.
int runCLI(const std::vector<std::string>& args);
// The same with `filesAtOnce` files at once (1: one after another).
int runCLI(const std::vector<std::string>& args, int filesAtOnce);
// The same with the options and files at once the switches chose.
int runCLI(const std::vector<std::string>& args, const CompressOptions& options, int filesAtOnce);
int runCLI(const CliRequest& request);
// How many files runCLI compresses at once on this machine: one per usable
// processor, at most 16, fewer where memory could not hold them.
int filesAtOnceHere();

}  // namespace glimsor
