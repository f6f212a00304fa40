#pragma once
// Runs one program as a child process, never through a shell: the program path
// and its arguments go to exec as they are. Standard input is the null device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace glimsor {

struct ProcessSpec {
    std::string program;             // path of the executable; no search of PATH
    std::vector<std::string> args;   // arguments after the program name
    // >= 0: the child's standard output goes to this descriptor and only its
    // standard error is collected. -1: standard output and error are collected together.
    int stdoutFd = -1;
    // Child-setup: ceilings applied before exec; 0 for none. Each only lowers
    // what the process already runs under (a user's own `ulimit` stands).
    uint64_t addressSpaceLimit = 0;  // bytes
    // CPU seconds; past it the tool gets SIGXCPU ("signal: CPU time limit
    // exceeded"), a few seconds later SIGKILL. Such a run dumps no core file.
    uint64_t cpuTimeLimit = 0;
};

struct ProcessResult {
    std::string output;          // collected text, in arrival order
    std::optional<Error> error;  // why the run counts as failed, if it does
};

// Waits for the child in every case. If an interrupt is requested meanwhile, the
// child is stopped and the run fails. Error texts are fixed wordings:
// "exit status N", "signal: killed", "exec: permission denied", ...
ProcessResult runProcess(const ProcessSpec& launch);

// The wording used for a child that ended with `status` (as from waitpid).
std::string describeWaitStatus(int status);
std::string describeExecErrno(int err);

}  // namespace glimsor
