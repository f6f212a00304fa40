/*
 * Runs real child processes through runProcess, mostly small /bin/sh scripts, and checks what
 * comes back in ProcessResult: the error text, the exit code or signal, and the collected output.
 * The sh helper serves scripts that need nothing but arguments; tests that set a limit, a working
 * folder or a file handle fill in a ProcessSpec themselves. Hand-built results go straight to
 * describeEnd, so the endings of either system can be worded without running anything. Tests that
 * interrupt or kill the calling program do so in a separate process, because the test runner would
 * not survive it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {
ProcessResult sh(const std::string& script, std::vector<std::string> extra = {}) {
    // The shell takes the "sh" after the script as $0, so the extra arguments start at $1 and "$@"
    // holds exactly those.
    ProcessSpec launch{"/bin/sh", {"-c", script, "sh"}};
    for (auto& e : extra) launch.args.push_back(std::move(e));
    return runProcess(launch);
}
}  // namespace

TEST(Process, FailureWordings) {
    TempDir tmp;
    writeFile(tmp / "not-executable", "#!/bin/sh\n");
    const struct {
        ProcessSpec launch;
        const char* wording;
    } cases[] = {
        {{"/bin/sh", {"-c", "exit 1"}}, "exit status 1"},
        {{"/bin/sh", {"-c", "exit 7"}}, "exit status 7"},
        {{"/bin/sh", {"-c", "kill -KILL $$"}}, "signal: killed"},
        {{"/bin/sh", {"-c", "kill -SEGV $$"}}, "signal: segmentation fault"},
        {{tmp / "not-executable", {}}, "exec: permission denied"},
        {{tmp / "missing", {}}, "exec: no such file or directory"},
    };
    for (const auto& c : cases) {
        ProcessResult r = runProcess(c.launch);
        // This must be an ASSERT: the next line dereferences r.error.
        ASSERT_TRUE(r.error) << c.wording;
        EXPECT_EQ(r.error->text, c.wording);
    }
    EXPECT_FALSE(sh("exit 0").error);
}

TEST(Process, HowARunEndedIsKeptInFields) {
    const ProcessResult done = sh("exit 0");
    EXPECT_EQ(done.exitCode, 0);
    const ProcessResult two = sh("exit 2");
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_EQ(two.signal, Signal::none);
    const ProcessResult killed = sh("kill -KILL $$");
    EXPECT_FALSE(killed.exitCode);
    EXPECT_EQ(killed.signal, Signal::killed);
    // SIGUSR1 has no Signal value of its own, so the field says unnamed and only the text carries
    // the number.
    const ProcessResult unnamed = sh("kill -USR1 $$");
    EXPECT_EQ(unnamed.signal, Signal::unnamed);
    EXPECT_EQ(unnamed.error->text, "signal: " + std::to_string(SIGUSR1));
    const ProcessResult notStarted = runProcess({"/nonexistent/tool", {}});
    EXPECT_FALSE(notStarted.exitCode);
    EXPECT_EQ(notStarted.signal, Signal::none);
}

// One wording for both systems, whichever of them reports the end.
TEST(Process, EndWordings) {
    // 64 bits keep 0xC0000005 as the positive 3221225477; in a signed 32-bit integer it would be
    // negative.
    const auto exited = [](int64_t code) {
        ProcessResult r;
        r.exitCode = code;
        return r;
    };
    const auto signalled = [](Signal s, int number = 0) {
        ProcessResult r;
        r.signal = s;
        r.signalNumber = number;
        return r;
    };
    // Large codes without a wording of their own differ in form: 0xC0000135 stays in hex, while
    // 0x80000003 is written in decimal as 2147483651.
    const struct {
        ProcessResult end;
        const char* wording;
    } cases[] = {
        {exited(255), "exit status 255"},
        {exited(0xC0000005), "exception: access violation"},
        {exited(0xC00000FD), "exception: stack overflow"},
        {exited(0xC0000135), "exit status 0xC0000135"},
        {exited(0x80000003), "exit status 2147483651"},
        {signalled(Signal::interrupt), "signal: interrupt"},
        {signalled(Signal::cpuTimeLimit), "signal: CPU time limit exceeded"},
        {signalled(Signal::unnamed, 40), "signal: 40"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeEnd(c.end), c.wording);
}

TEST(Process, ArgumentsReachTheToolLiterallyWithoutAShell) {
    // The brackets show where each argument begins and ends: "a b" split by a shell would print as
    // [a][b], and an expanded $HOME would print as a path.
    ProcessResult r = sh("printf '[%s]' \"$@\"", {"a b", "$HOME", "; rm -rf /", "-x", "\"q\""});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output, "[a b][$HOME][; rm -rf /][-x][\"q\"]");
}

TEST(Process, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
    // 8 MiB on each stream, far beyond a pipe buffer.
    ProcessResult r = sh("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; echo done >&2");
    ASSERT_FALSE(r.error);
    // Both streams land in the one output string, 16777216 bytes plus the 5 of "done" and its
    // newline. A reader that drained one stream to its end before the other would hang, with the
    // child blocked on a full pipe.
    EXPECT_EQ(r.output.size(), 2u * 8388608 + 5);
}

TEST(Process, StandardInputIsEmptyAndStdoutCanGoToAFile) {
    TempDir tmp;
    auto folder = openFolder(tmp.path());
    ASSERT_TRUE(folder);
    auto out = createEntry(*folder, "out", 0644);
    ASSERT_TRUE(out);
    // cat ends at once only because its input is empty; anything it did read would stand before
    // "to-file" in the file.
    ProcessSpec launch{"/bin/sh", {"-c", "cat; echo to-file; echo to-err >&2"}};
    launch.stdoutFile = &*out;
    ProcessResult r = runProcess(launch);
    out->reset();
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output, "to-err\n");
    EXPECT_EQ(readFile(tmp / "out"), "to-file\n");
}

TEST(Process, ChildSetupAppliesTheMemoryCeiling) {
    ProcessSpec launch{"/bin/sh", {"-c", "ulimit -v"}};
    launch.addressSpaceLimit = 512ull << 20;
    ProcessResult r = runProcess(launch);
    ASSERT_FALSE(r.error);
    // ulimit -v counts in KiB: 512 MiB is 524288 of them.
    EXPECT_EQ(r.output, "524288\n");
}

TEST(ProcessDeathTest, InterruptStopsTheRunningToolAndRefusesNewOnes) {
    // Interrupts are process-wide and final, so this runs in a child process.
    EXPECT_EXIT(
        {
            std::thread t([] {
                // Gives the shell time to start, so that the interrupt meets a running tool.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                requestInterrupt(SIGTERM);
            });
            auto start = std::chrono::steady_clock::now();
            ProcessResult r = sh("sleep 30");
            t.join();
            bool fast = std::chrono::steady_clock::now() - start < std::chrono::seconds(5);
            bool stopped = r.error && r.error->text == "signal: terminated";
            ProcessResult after = sh("exit 0");
            bool refused = after.error.has_value();
            std::exit(fast && stopped && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {

// "R", "S", "Z"...; "" once the process is gone.
std::string processState(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The line reads like "42 (sleep) S 1", and the name in parentheses may itself hold spaces or
    // parentheses. The last ")" is therefore the one to count from, with the state two characters
    // after it.
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? "" : stat.substr(paren + 2, 1);
}

}  // namespace

TEST(Process, ToolDiesWithAKilledProgram) {
    TempDir tmp;
    const std::string pidFile = tmp / "tool.pid";
    pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // exec keeps the process id, so the id the shell wrote is that of the sleep that replaces
        // it.
        runProcess({"/bin/sh", {"-c", "echo $$ > '" + pidFile + "'; exec sleep 30"}});
        ::_exit(0);
    }
    pid_t tool = 0;
    // Waits up to 5 seconds, 500 times 10 ms; atoi gives 0 while the file is still empty, which
    // keeps the loop going.
    for (int i = 0; i < 500 && tool == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tool = static_cast<pid_t>(std::atoi(readFile(pidFile).c_str()));
    }
    ASSERT_GT(tool, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Any state but "" and "Z" would do here; it makes the loop look at least once. A zombie
    // counts as dead, since it only waits to be reaped.
    std::string state = "R";
    for (int i = 0; i < 200 && state != "" && state != "Z"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = processState(tool);
    }
    if (state != "" && state != "Z") ::kill(tool, SIGKILL);
    EXPECT_TRUE(state == "" || state == "Z") << "the tool is still running: " << state;
}

TEST(Process, ChildReadsTheOpenedFileAndWritesInItsWorkingFolder) {
    TempDir tmp;
    writeFile(tmp / "input", "opened bytes");
    writeFile(tmp / "other", "other bytes");
    ASSERT_EQ(::mkdir((tmp / "work").c_str(), 0700), 0);
    auto input = openForReading(tmp / "input");
    auto work = openFolder(tmp / "work");
    ASSERT_TRUE(input && work);
    // The name now leads elsewhere; the child still reads what was opened.
    ASSERT_EQ(::unlink((tmp / "input").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "other").c_str(), (tmp / "input").c_str()), 0);

    // The relative name "out" lands in the folder given as workingFolder, and $1 is the path under
    // which the child reaches the handle listed in sharedFiles.
    ProcessSpec launch{"/bin/sh", {"-c", "cat \"$1\" > out", "sh", childPathOf(*input, tmp / "input")}};
    launch.workingFolder = &*work;
    launch.sharedFiles = {&*input};
    ProcessResult r = runProcess(launch);
    ASSERT_FALSE(r.error) << r.error->text << r.output;
    EXPECT_EQ(readFile(tmp / "work/out"), "opened bytes");
    EXPECT_EQ(readFile(tmp / "other"), "other bytes");
}
