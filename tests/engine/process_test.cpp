/*
 * Runs small shell scripts through runProcess and checks what comes back: an error text when the
 * program fails or can't be started, and the output it collected. The cases cover exit codes and
 * signals, literal arguments, large output, redirected standard output, a memory limit and an
 * interrupt. Most scripts go through the `sh` helper; tests that set other launch fields build a
 * ProcessSpec themselves. The interrupt test works in a child process, since its effect would make
 * later runs fail.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {
// The word after the script becomes $0, so `extra` starts at $1. Without it the first extra
// argument would be missing from "$@".
ProcessResult sh(const std::string& script, std::vector<std::string> extra = {}) {
    ProcessSpec launch{"/bin/sh", {"-c", script, "sh"}};
    for (auto& e : extra) launch.args.push_back(std::move(e));
    return runProcess(launch);
}
}  // namespace

TEST(Process, FailureWordings) {
    TempDir tmp;
    // Written without execute permission, so the exec itself fails, unlike a program that starts
    // and then exits with an error.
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
        ASSERT_TRUE(r.error) << c.wording;
        EXPECT_EQ(r.error->text, c.wording);
    }
    EXPECT_FALSE(sh("exit 0").error);
}

TEST(Process, ArgumentsReachTheToolLiterallyWithoutAShell) {
    // printf reuses its format for each argument, so the brackets show where one ends: "a b" must
    // stay a single [a b].
    ProcessResult r = sh("printf '[%s]' \"$@\"", {"a b", "$HOME", "; rm -rf /", "-x", "\"q\""});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output, "[a b][$HOME][; rm -rf /][-x][\"q\"]");
}

// The script fills stdout first and stderr second. A reader that drained one pipe to its end
// before touching the other would leave the script blocked.
TEST(Process, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
    // 8 MiB on each stream, far beyond a pipe buffer.
    ProcessResult r = sh("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; echo done >&2");
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output.size(), 2u * 8388608 + 5);
}

TEST(Process, StandardInputIsEmptyAndStdoutCanGoToAFile) {
    TempDir tmp;
    auto fd = ::open((tmp / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // `cat` ends at once only if its input is already at the end.
    ProcessSpec launch{"/bin/sh", {"-c", "cat; echo to-file; echo to-err >&2"}};
    launch.stdoutFd = fd;
    ProcessResult r = runProcess(launch);
    ::close(fd);
    ASSERT_FALSE(r.error);
    // With stdoutFd set, only stderr is left to collect.
    EXPECT_EQ(r.output, "to-err\n");
    EXPECT_EQ(readFile(tmp / "out"), "to-file\n");
}

TEST(Process, ChildSetupAppliesTheMemoryCeiling) {
    ProcessSpec launch{"/bin/sh", {"-c", "ulimit -v"}};
    // 512 MiB in bytes; `ulimit -v` reports KiB, hence 524288.
    launch.addressSpaceLimit = 512ull << 20;
    ProcessResult r = runProcess(launch);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.output, "524288\n");
}

TEST(ProcessDeathTest, InterruptStopsTheRunningToolAndRefusesNewOnes) {
    // Interrupts are process-wide and final, so this runs in a child process.
    EXPECT_EXIT(
        {
            std::thread t([] {
                // Gives the main thread time to start `sleep 30` before the interrupt arrives.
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
