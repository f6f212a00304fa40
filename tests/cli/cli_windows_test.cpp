// The command-line mode of the Windows program: a windowed program that opens
// no console of its own, whose lines still reach the streams it was given.
#include <windows.h>

#include <fstream>

#include "cli/cli_test_support.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace cli_test;

namespace {

// The subsystem recorded in the executable's PE header.
WORD subsystemOf(const std::string& exe) {
    std::ifstream in(native(exe), std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    in.read(reinterpret_cast<char*>(&dos), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    in.seekg(dos.e_lfanew);
    in.read(reinterpret_cast<char*>(&nt), sizeof nt);
    if (!in || dos.e_magic != IMAGE_DOS_SIGNATURE || nt.Signature != IMAGE_NT_SIGNATURE) return 0;
    return nt.OptionalHeader.Subsystem;
}

}  // namespace

TEST_F(Cli, TheWindowsProgramIsWindowedAndItsLinesReachTheGivenStreams) {
    // A console program would open a console window whenever it is started
    // from Explorer, and Windows would tie it to that console.
    EXPECT_EQ(subsystemOf(GLIMSOR_EXECUTABLE), IMAGE_SUBSYSTEM_WINDOWS_GUI);

    const std::string root = work / "照片";
    makeDir(root);
    writePng(root + "/a.png", 160, 120, true);
    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find("压缩: a.png"), std::string::npos) << run.out;
}
