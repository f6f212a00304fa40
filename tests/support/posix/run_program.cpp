/*
 * Forks, sends the child's output into two files of a temporary folder, executes the program and
 * reads the files back once the child has ended. As files take the output, not pipes, a program
 * that prints a lot cannot block while the parent waits.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace testing_support {

ProgramRun runProgram(const std::vector<std::string>& argv, const EnvVars& env, const std::string& cwd) {
    TempDir capture;
    ProgramRun run;
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        // A folder that cannot be entered shows as exit code 126, a program that cannot be
        // executed as 127.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<std::string> all = argv;
        std::vector<char*> args;
        // These pointers lead into `all`, which must stay unchanged until execvp.
        for (auto& a : all) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    // A child ended by a signal keeps exitCode at -1.
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = readFile(capture / "out");
    run.err = readFile(capture / "err");
    return run;
}

EnvVars tempFolderEnv(const std::string& dir) { return {{"TMPDIR", dir}}; }

}  // namespace testing_support
