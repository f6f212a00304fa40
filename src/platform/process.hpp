#pragma once
// Runs one program as a child process, never through a shell: the program path
// and its arguments go to exec as they are. Standard input is the null device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace glimsor {

struct ProcessSpec {
    std::string program;            // path of the executable; no search of PATH
    std::vector<std::string> args;  // arguments after the program name
    // Given: the child's standard output goes to this file and only its standard
    // error is collected. None: standard output and error are collected together.
    const File* stdoutFile = nullptr;
    // Given: the child starts in this folder (relative names in `args` resolve
    // there). None: it starts in the program's working folder.
    const File* workingFolder = nullptr;
    // Open files the child reaches under the names that `childPathOf` gives.
    std::vector<const File*> sharedFiles{};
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

// The name under which a child given `f` in `sharedFiles` opens that very file,
// whatever happens meanwhile to the name `path` it was opened by ("/dev/fd/N").
// Where the system has no such names (Windows), the full path of the open file;
// the caller then checks before it replaces the file that the name still leads
// to the file it opened.
std::string childPathOf(const File& f, const std::string& path);

// Waits for the child in every case. If an interrupt is requested meanwhile, the
// child is stopped and the run fails. Error texts are fixed wordings:
// "exit status N", "signal: killed", "exec: permission denied", ...
ProcessResult runProcess(const ProcessSpec& launch);

}  // namespace glimsor
