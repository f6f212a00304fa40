// Broken and hostile files through glimsor.exe: one outcome each, nothing
// damaged or left behind. The decompression bombs stay with the POSIX tests:
// Wine does not enforce the tools' memory ceiling, so there they would take
// gigabytes and minutes instead of failing at once.
#include <gtest/gtest.h>

#include "cli/cli_test_support.hpp"
#include "engine/broken_files.hpp"

using namespace testing_support;
using namespace cli_test;

TEST(WindowsHostile, FolderOfBrokenFilesGivesOneOutcomeEachAndDamagesNothing) {
    TempDir tmpdir, work;
    const std::string dir = work / "mixed";
    makeDir(dir);
    writeBrokenFiles(dir);
    const auto before = snapshot(dir);
    const ProgramRun run = runGlimsor({dir}, tmpdir.path());
    EXPECT_TRUE(run.exitedWith(0)) << run.err;
    expectBrokenFolderReport(run.out, dir, before, tmpdir.path());
}
