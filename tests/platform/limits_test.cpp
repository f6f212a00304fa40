// The ceilings of the child setup: CPU time and address space, and only ever
// lowered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/process.hpp"
#include "support/sanitizer.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

constexpr uint64_t GiB = 1ull << 30;

// Runs in a child process, which first allows core files.
bool cpuCeilingStopsASpinningTool() {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
    ::setrlimit(RLIMIT_CORE, &core);
    TempDir dir;
    ProcessSpec launch{"/bin/sh", {"-c", "cd '" + dir.path() + "' && ulimit -c && while :; do :; done"}};
    launch.cpuTimeLimit = 1;
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = runProcess(launch);
    const bool fast = std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
    const auto left = listTree(dir.path());
    std::fprintf(stderr, "error: %s\noutput: %s\nleft: %zu files\n", r.error ? r.error->text.c_str() : "none",
                 r.output.c_str(), left.size());
    return r.error && r.error->text == "signal: CPU time limit exceeded" && r.output == "0\n" && fast && left.empty();
}

// Runs in a child process, which first lowers its own limits.
bool ceilingsKeepLowerLimits() {
    const rlimit as{768ull << 20, 768ull << 20};
    const rlimit cpu{100, 100};
    if (!kSanitized) ::setrlimit(RLIMIT_AS, &as);
    ::setrlimit(RLIMIT_CPU, &cpu);
    ProcessSpec launch{"/bin/sh", {"-c", "ulimit -v; ulimit -t"}};
    launch.addressSpaceLimit = 2 * GiB;
    launch.cpuTimeLimit = 600;
    const ProcessResult kept = runProcess(launch);
    launch.addressSpaceLimit = 512ull << 20;
    launch.cpuTimeLimit = 50;
    const ProcessResult lowered = runProcess(launch);
    std::fprintf(stderr, "kept: %s\nlowered: %s\n", kept.output.c_str(), lowered.output.c_str());
    const std::string keptAs = kSanitized ? "2097152\n" : "786432\n";
    return !kept.error && kept.output == keptAs + "100\n" && !lowered.error && lowered.output == "524288\n50\n";
}

}  // namespace

// What memory cannot catch: a tool that just keeps computing. It ends with the
// telling signal and leaves no core file in the folder it ran in.
TEST(ToolLimitsDeathTest, CpuCeilingStopsASpinningToolWithoutACoreFile) {
    EXPECT_EXIT(std::exit(cpuCeilingStopsASpinningTool() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// A user's own lower limits stand: raising them fails for an ordinary user
// (every tool run would end in "exec: operation not permitted"), and as root
// would undo what the user asked for.
TEST(ToolLimitsDeathTest, CeilingsOnlyLowerTheLimitsTheProcessAlreadyHas) {
    EXPECT_EXIT(std::exit(ceilingsKeepLowerLimits() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}
