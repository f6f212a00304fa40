// The command-line mode on POSIX only: other users, closed streams, signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/cli_test_support.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace cli_test;

TEST_F(Cli, UnreadableFileAsAnOrdinaryUser) {
    // Root reads mode-000 files, so this runs as "nobody".
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    ::chmod(tools.path().c_str(), 01777);
    ::chmod(work.path().c_str(), 0777);
    writeJpeg(work / "secret.jpg", 64, 48);
    const std::string original = readFile(work / "secret.jpg");
    ::chown((work / "secret.jpg").c_str(), 65534, 65534);
    ::chmod((work / "secret.jpg").c_str(), 0);
    ProgramRun run = runGlimsor({work / "secret.jpg", work.path()}, tools.path(), "",
                                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find("压缩: secret.jpg ("), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("✗ JPEG 压缩失败: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  完成 0 张, 节省 0 B\n\n"), std::string::npos) << run.out;
    ::chmod((work / "secret.jpg").c_str(), 0644);
    EXPECT_EQ(readFile(work / "secret.jpg"), original);
    EXPECT_EQ(listTree(work.path()), std::vector<std::string>{"secret.jpg"});
    expectNothingLeftInTmp();
}

TEST_F(Cli, ClosedOutputDoesNotStopTheRun) {
    writeJpeg(work / "a.jpg", 120, 90);
    writeJpeg(work / "b.jpg", 120, 90);
    ProgramRun run =
        runGlimsor({work / "a.jpg", work / "b.jpg"}, tools.path(), "", {"sh", "-c", "exec \"$@\" >&- 2>&-", "sh"});
    EXPECT_TRUE(run.exitedWith(0));
    EXPECT_TRUE(IsCompressed(work / "a.jpg"));
    EXPECT_TRUE(IsCompressed(work / "b.jpg"));
    expectNothingLeftInTmp();
}

TEST_F(Cli, InterruptLeavesTheFileInProgressAsItWasAndEndsWithTheSignal) {
    // Large enough that the PNG passes take seconds.
    writePng(work / "big.png", 2400, 1800, false);
    const std::string original = readFile(work / "big.png");
    for (int sig : {SIGINT, SIGTERM}) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", tools.path().c_str(), 1);
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::execl(GLIMSOR_EXECUTABLE, GLIMSOR_EXECUTABLE, (work / "big.png").c_str(), nullptr);
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(readFile(work / "big.png"), original);
        EXPECT_EQ(listTree(work.path()), std::vector<std::string>{"big.png"});
        expectNothingLeftInTmp();
    }
}

TEST_F(Cli, ControlCharactersInNamesAreShownEscapedAndTheFileIsStillCompressed) {
    const std::string folder = "dir\x1b]0;pwned\x07";
    const std::string name = "\x1b[2Jx\n✓ fake.jpg";
    const std::string broken = "bad\x1b[31m\n.gif";
    ASSERT_EQ(::mkdir((work / folder).c_str(), 0755), 0);
    writeJpeg(work / folder + "/" + name, 120, 90);
    writeFile(work / broken, "not a gif");
    const int64_t size = sizeOf(work / folder + "/" + name);

    ProgramRun run = runGlimsor({folder, broken, "gone\x07.jpg"}, tools.path(), work.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    const int64_t newSize = sizeOf(work / folder + "/" + name);
    const std::string expectedStart = "📁 目录: dir\\x1b]0;pwned\\x07\n  压缩: \\x1b[2Jx\\n✓ fake.jpg (" +
                                      FormatSize(size) + ") ... " + resultLine(size, newSize) + "  完成 1 张, 节省 " +
                                      FormatSize(size - newSize) + "\n\n" +
                                      "压缩: bad\\x1b[31m\\n.gif (9 B) ... ✗ GIF 压缩失败: ";
    EXPECT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    EXPECT_TRUE(run.out.ends_with("\n✗ 跳过 (无法访问): gone\\x07.jpg\n")) << run.out;
    // The tool's words name the file too (by its name, not the descriptor it read).
    EXPECT_NE(run.out.find("✗ GIF 压缩失败: gifsicle:bad\\x1b[31m\\n.gif: file not in GIF format\n"), std::string::npos)
        << run.out;
    // Nowhere does a control character of a name get through.
    for (char c : {'\x1b', '\x07'}) EXPECT_EQ(run.out.find(c), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(broken), std::string::npos) << run.out;
    EXPECT_TRUE(IsCompressed(work / folder + "/" + name));
    EXPECT_EQ(readFile(work / broken), "not a gif");
}

TEST_F(Cli, AWalkPassesOverWorkFoldersOfTheEngine) {
    // As a killed run leaves one: the walk must not compress what is inside.
    const std::string root = work / "d";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/.glimsor-work-Ab12Cd").c_str(), 0700);
    writeJpeg(root + "/.glimsor-work-Ab12Cd/result.jpg", 64, 48);
    writeJpeg(root + "/b.jpg", 64, 48);
    const int64_t b = sizeOf(root + "/b.jpg");
    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    const int64_t b2 = sizeOf(root + "/b.jpg");
    EXPECT_EQ(run.out, "📁 目录: " + root + "\n  压缩: b.jpg (" + FormatSize(b) + ") ... " + resultLine(b, b2) +
                           "  完成 1 张, 节省 " + FormatSize(b - b2) + "\n\n");
    EXPECT_EQ(run.err, "");
}
