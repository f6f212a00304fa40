// The command-line mode on POSIX only: other users, closed streams, signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/cli_test_support.hpp"
#include "support/abandoned_folder.hpp"
#include "platform/files.hpp"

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

TEST_F(Cli, AWalkPassesOverWorkFoldersOfTheEngineOnly) {
    // One that another run is making (its mark not yet complete): the walk
    // must not compress what is inside.
    const std::string root = work / "d";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/.glimsor-work-Ab12Cd").c_str(), 0700);
    writeFile(root + "/.glimsor-work-Ab12Cd/.glimsor-folder", "");
    writeJpeg(root + "/.glimsor-work-Ab12Cd/result.jpg", 64, 48);
    const std::string result = readFile(root + "/.glimsor-work-Ab12Cd/result.jpg");
    // The user's own folders, whose names merely look like the engine's.
    for (const char* d : {"/.glimsor-undo-holiday", "/.glimsor-work-2023", "/.glimsor-work-trips1"}) {
        makeDir(root + d);
        writeJpeg(root + d + "/h.jpg", 64, 48);
    }
    writeJpeg(root + "/b.jpg", 64, 48);
    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find("  完成 4 张, 节省 "), std::string::npos) << run.out;
    for (const char* f :
         {"/.glimsor-undo-holiday/h.jpg", "/.glimsor-work-2023/h.jpg", "/.glimsor-work-trips1/h.jpg", "/b.jpg"})
        EXPECT_TRUE(IsCompressed(root + f)) << f;
    EXPECT_EQ(readFile(root + "/.glimsor-work-Ab12Cd/result.jpg"), result);
    EXPECT_EQ(run.err, "");
}

TEST_F(Cli, AWalkRemovesWhatKilledRunsLeftInEveryFolderItPasses) {
    // Nothing to compress in either folder, so no run of this one works there.
    const std::string root = work / "d";
    makeDir(root);
    makeDir(root + "/sub");
    testing_support::writeFile(root + "/sub/notes.txt", "x");
    for (const std::string& folder : {root, root + "/sub"})
        ASSERT_FALSE(makeAbandonedFolder(folder, ".glimsor-work-").empty());
    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(listTree(root), (std::vector<std::string>{"sub", "sub/notes.txt"}));
}

TEST_F(Cli, FolderGivenAgainThroughABindMountIsNotCompressedTwice) {
    const std::string tree = work / "tree", alias = work / "alias";
    makeDir(tree);
    makeDir(alias);
    if (::system(("mount --bind '" + tree + "' '" + alias + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "needs the right to bind-mount a folder";
    writeJpeg(tree + "/a.jpg", 320, 240);
    writePng(tree + "/b.png", 200, 150, false);
    ProgramRun run = runGlimsor({tree, alias}, tools.path());
    (void)::system(("umount '" + alias + "'").c_str());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    // However far the walk of the second name runs ahead, it lists the folder
    // only once the first is done with it; the lock on each file checks again.
    const size_t second = run.out.find("📁 目录: " + alias + "\n");
    ASSERT_NE(second, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(second),
              "📁 目录: " + alias + "\n  跳过 (已压缩): a.jpg\n  跳过 (已压缩): b.png\n  完成 0 张, 节省 0 B\n\n");
}

namespace {

// A chain of `depth` folders "dd" below `root`, made and read through
// descriptors: its far end is past the length limit of a path.
int openChainEnd(const std::string& root, int depth, bool make) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        if (make) ::mkdirat(fd, "dd", 0755);
        int next = ::openat(fd, "dd", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    return fd;
}

}  // namespace

TEST_F(Cli, DeepTreeIsWalkedInTimeThatGrowsWithItsSizeAndItsFarEndIsReached) {
    const int depth = 2000;  // "dd/" 2000 times: 6000 bytes, past PATH_MAX
    const std::string root = work / "deep";
    makeDir(root);
    writeJpeg(work / "photo.jpg", 160, 120);
    const std::string photo = readFile(work / "photo.jpg");
    {
        const int end = openChainEnd(root, depth, true);
        ASSERT_GE(end, 0);
        const int f = ::openat(end, "p.jpg", O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(::write(f, photo.data(), photo.size()), static_cast<ssize_t>(photo.size()));
        ::close(f);
        ::close(end);
    }
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run = runGlimsor({root}, tools.path());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("  压缩: p.jpg (" + FormatSize(static_cast<int64_t>(photo.size())) + ") ... ✓ "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  完成 1 张, "), std::string::npos) << run.out;
    // Each folder costs a few system calls, whatever its depth: a few
    // thousand folders take well under a second; this bound only catches a
    // cost that grows with the depth of each folder.
    EXPECT_LT(took, std::chrono::seconds(30));

    const int end = openChainEnd(root, depth, false);
    ASSERT_GE(end, 0);
    char tail[11] = {};
    const int f = ::openat(end, "p.jpg", O_RDONLY);
    ASSERT_GE(f, 0);
    const off_t size = ::lseek(f, 0, SEEK_END);
    EXPECT_EQ(::pread(f, tail, sizeof tail, size - 11), 11);
    ::close(f);
    ::close(end);
    EXPECT_EQ(std::string(tail, sizeof tail), kMark);
    removeTree(root);
}
