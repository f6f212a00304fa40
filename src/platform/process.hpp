#pragma once
// Runs one program as a child process, never through a shell: the program path
// and its arguments go to exec as they are. Standard input is the null device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "platform/stop_switch.hpp"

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
    // Given: once it is requested the run is ended as an interrupt ends it
    // (or never started), for this run alone.
    const StopSwitch* stop = nullptr;
};

// What ended a tool that did not end by itself, by meaning rather than by the
// system's number, so that both systems name a cause alike. On Windows a
// stopped run and the CPU ceiling count as the signals they stand for.
enum class Signal {
    none,
    killed,
    interrupt,
    terminated,
    hangup,
    segmentationFault,
    aborted,
    busError,
    floatingPointException,
    illegalInstruction,
    brokenPipe,
    cpuTimeLimit,
    fileSizeLimit,
    unnamed,  // see signalNumber
};

struct ProcessResult {
    std::string output;  // collected text, in arrival order
    // How the tool ended, when it ran: by itself with this code (on Windows
    // possibly an NTSTATUS code of a crash), or by `signal`.
    std::optional<int64_t> exitCode;
    Signal signal = Signal::none;
    int signalNumber = 0;        // the system's number of an unnamed signal
    std::optional<Error> error;  // why the run counts as failed, if it does
};

// The fixed wording of how a run ended: "exit status N", "signal: killed",
// "exception: access violation", ...
std::string describeEnd(const ProcessResult& r);

// The name under which a child given `f` in `sharedFiles` opens that very file,
// whatever happens meanwhile to the name `path` it was opened by ("/dev/fd/N").
// Where the system has no such names (Windows), the full path of the open file;
// the caller then checks before it replaces the file that the name still leads
// to the file it opened.
std::string childPathOf(const File& f, const std::string& path);

// Whether the tools write only inside a private folder of the tool folder
// (the program's own, under the temporary folder), the program itself then
// bringing the checked result to where it goes. POSIX: no, they write beside
// the result, so that one rename puts it in place. Windows: yes; Controlled
// Folder Access admits into a protected folder only the program the user
// allowed, never a tool unpacked elsewhere, and a photo's folder may be
// deeper than the tools can name.
bool toolsWorkInToolFolder();

// Waits for the child in every case. If an interrupt (or the run's own stop) is
// requested meanwhile, the child is stopped and the run fails. A tool that ran and failed has the error
// `describeEnd` words; one that could not start has no end and a fixed wording
// such as "exec: permission denied".
ProcessResult runProcess(const ProcessSpec& launch);

}  // namespace glimsor
