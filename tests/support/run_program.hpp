#pragma once
// Runs a program of the build as a user would, its output captured.
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ProgramRun {
    std::string out;
    std::string err;
    int exitCode = -1;  // when it exited
    int signal = 0;     // POSIX: the signal that ended it, else 0
    bool exitedWith(int code) const { return signal == 0 && exitCode == code; }
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// `argv[0]` is the program's path. `env` entries are set on top of ours; the
// program starts in `cwd` when it is given.
ProgramRun runProgram(const std::vector<std::string>& argv, const EnvVars& env = {}, const std::string& cwd = "");

// The environment that makes a program take `dir` as its temporary folder.
EnvVars tempFolderEnv(const std::string& dir);

}  // namespace testing_support
