// The command-line mode, run as the built executable on real folder trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/strformat.hpp"
#include "engine/format_size.hpp"
#include "engine/trailer.hpp"
#include "platform/process.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

struct CliRun {
    std::string out;
    std::string err;
    int status = -1;  // wait status
};

// Runs the executable with its own TMPDIR (to check that nothing is left there).
CliRun runGlimsor(const std::vector<std::string>& args, const std::string& tmpdir, const std::string& cwd = "",
               const std::vector<std::string>& prefix = {}) {
    TempDir capture;
    CliRun run;
    pid_t pid = ::fork();
    if (pid == 0) {
        int o = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<std::string> all = prefix;
        all.push_back(GLIMSOR_EXECUTABLE);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::waitpid(pid, &run.status, 0);
    run.out = readFile(capture / "out");
    run.err = readFile(capture / "err");
    return run;
}

int64_t sizeOf(const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_size : 0;
}

std::string resultLine(int64_t oldSize, int64_t newSize) {
    double pct = oldSize > 0 ? static_cast<double>(oldSize - newSize) / static_cast<double>(oldSize) * 100 : 0;
    return strprintf("✓ %s → %s (-%.1f%%)\n", FormatSize(oldSize).c_str(), FormatSize(newSize).c_str(), pct);
}

const std::string kMark(kTrailer.begin(), kTrailer.end());

}  // namespace

class Cli : public ::testing::Test {
protected:
    TempDir tools;  // TMPDIR of the runs
    TempDir work;
    void expectNothingLeftInTmp() { EXPECT_EQ(listTree(tools.path()), std::vector<std::string>{}); }
};

TEST_F(Cli, FolderTreeIsWalkedInByteOrderAndASecondRunSkipsEverything) {
    const std::string root = work / "photos";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/sub").c_str(), 0755);
    ::mkdir((root + "/folder.jpg").c_str(), 0755);
    writeJpeg(root + "/b.jpg", 240, 180);
    writeJpeg(root + "/Z.JPG", 200, 150);
    writePng(root + "/a.png", 160, 120, true);
    writeGif(root + "/sub/c.gif", 80, 60, 3);
    writeFile(root + "/notes.txt", "not an image");
    writeFile(root + "/marked.jpg", "already done" + kMark);
    ASSERT_EQ(::symlink((root + "/b.jpg").c_str(), (root + "/link.jpg").c_str()), 0);
    const int64_t z = sizeOf(root + "/Z.JPG"), a = sizeOf(root + "/a.png"), b = sizeOf(root + "/b.jpg"),
                  c = sizeOf(root + "/sub/c.gif");

    CliRun first = runGlimsor({root}, tools.path());
    ASSERT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.err;
    const int64_t z2 = sizeOf(root + "/Z.JPG"), a2 = sizeOf(root + "/a.png"), b2 = sizeOf(root + "/b.jpg"),
                  c2 = sizeOf(root + "/sub/c.gif");
    const std::string expected =
        "📁 目录: " + root + "\n" +
        "  压缩: Z.JPG (" + FormatSize(z) + ") ... " + resultLine(z, z2) +
        "  压缩: a.png (" + FormatSize(a) + ") ... " + resultLine(a, a2) +
        "  压缩: b.jpg (" + FormatSize(b) + ") ... " + resultLine(b, b2) +
        "  跳过 (已压缩): marked.jpg\n" +
        "  压缩: c.gif (" + FormatSize(c) + ") ... " + resultLine(c, c2) +
        "  完成 4 张, 节省 " + FormatSize((z - z2) + (a - a2) + (b - b2) + (c - c2)) + "\n\n";
    EXPECT_EQ(first.out, expected);
    EXPECT_EQ(first.err, "");
    for (const char* f : {"/Z.JPG", "/a.png", "/b.jpg", "/sub/c.gif"}) EXPECT_TRUE(IsCompressed(root + f)) << f;
    EXPECT_EQ(listTree(root), (std::vector<std::string>{"Z.JPG", "a.png", "b.jpg", "folder.jpg", "link.jpg",
                                                        "marked.jpg", "notes.txt", "sub", "sub/c.gif"}));
    expectNothingLeftInTmp();

    CliRun second = runGlimsor({root + "/"}, tools.path());
    EXPECT_EQ(second.out, "📁 目录: " + root + "/\n" +
                              "  跳过 (已压缩): Z.JPG\n  跳过 (已压缩): a.png\n  跳过 (已压缩): b.jpg\n"
                              "  跳过 (已压缩): marked.jpg\n  跳过 (已压缩): c.gif\n"
                              "  完成 0 张, 节省 0 B\n\n");
}

TEST_F(Cli, FileArgumentsEachGiveOneLineAndTheRunGoesOn) {
    writeFile(work / "readme.txt", "text");
    writeFile(work / "done.png", "x" + kMark);
    writeFile(work / "empty.png", "");
    writeFile(work / "text.gif", "this is not a gif");
    writeJpeg(work / "ok.jpg", 120, 90);
    const int64_t ok = sizeOf(work / "ok.jpg");

    CliRun run = runGlimsor({work / "missing.jpg", work / "readme.txt", work / "done.png", work / "empty.png",
                          work / "text.gif", work / "ok.jpg"},
                         tools.path());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    const std::string lines[] = {
        "✗ 跳过 (无法访问): " + work / "missing.jpg",
        "✗ 不支持格式: " + work / "readme.txt",
        "跳过 (已压缩): " + work / "done.png",
    };
    std::string expectedStart;
    for (const auto& l : lines) expectedStart += l + "\n";
    ASSERT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    // The tools refuse the broken files: one failure line each, with the tool's words.
    std::string rest = run.out.substr(expectedStart.size());
    EXPECT_EQ(rest.find("压缩: empty.png (0 B) ... ✗ pngquant 压缩失败: "), 0u) << rest;
    EXPECT_NE(rest.find("压缩: text.gif (17 B) ... ✗ GIF 压缩失败: "), std::string::npos) << rest;
    EXPECT_TRUE(rest.ends_with("压缩: ok.jpg (" + FormatSize(ok) + ") ... " + resultLine(ok, sizeOf(work / "ok.jpg"))))
        << rest;
    EXPECT_EQ(readFile(work / "empty.png"), "");
    EXPECT_EQ(readFile(work / "text.gif"), "this is not a gif");
    EXPECT_EQ(listTree(work.path()), (std::vector<std::string>{"done.png", "empty.png", "ok.jpg", "readme.txt", "text.gif"}));
    expectNothingLeftInTmp();
}

TEST_F(Cli, NamesWithSpacesMarkupAndALeadingDash) {
    for (const char* n : {"-x.jpg", "my photo.jpg", "<b>&\"'.jpg"}) writeJpeg(work / n, 64, 48);
    CliRun run = runGlimsor({"-x.jpg", "my photo.jpg", "<b>&\"'.jpg"}, tools.path(), work.path());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    for (const char* n : {"-x.jpg", "my photo.jpg", "<b>&\"'.jpg"}) {
        EXPECT_NE(run.out.find(std::string("压缩: ") + n + " ("), std::string::npos) << run.out;
        EXPECT_TRUE(IsCompressed(work / n)) << n;
    }
    EXPECT_EQ(run.out.find("✗"), std::string::npos) << run.out;
}

TEST_F(Cli, UnreadableFileAsAnOrdinaryUser) {
    // Root reads mode-000 files, so this runs as "nobody".
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    ::chmod(tools.path().c_str(), 01777);
    ::chmod(work.path().c_str(), 0777);
    writeJpeg(work / "secret.jpg", 64, 48);
    const std::string original = readFile(work / "secret.jpg");
    ::chown((work / "secret.jpg").c_str(), 65534, 65534);
    ::chmod((work / "secret.jpg").c_str(), 0);
    CliRun run = runGlimsor({work / "secret.jpg", work.path()}, tools.path(), "",
                         {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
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
    CliRun run = runGlimsor({work / "a.jpg", work / "b.jpg"}, tools.path(), "", {"sh", "-c", "exec \"$@\" >&- 2>&-", "sh"});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_TRUE(IsCompressed(work / "a.jpg"));
    EXPECT_TRUE(IsCompressed(work / "b.jpg"));
    expectNothingLeftInTmp();
}

TEST_F(Cli, InterruptRestoresTheFileInProgressAndEndsWithTheSignal) {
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

    CliRun run = runGlimsor({folder, broken, "gone\x07.jpg"}, tools.path(), work.path());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    const int64_t newSize = sizeOf(work / folder + "/" + name);
    const std::string expectedStart = "📁 目录: dir\\x1b]0;pwned\\x07\n  压缩: \\x1b[2Jx\\n✓ fake.jpg (" + FormatSize(size) +
                                      ") ... " + resultLine(size, newSize) + "  完成 1 张, 节省 " +
                                      FormatSize(size - newSize) + "\n\n" + "压缩: bad\\x1b[31m\\n.gif (9 B) ... ✗ GIF 压缩失败: ";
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
    CliRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.err;
    const int64_t b2 = sizeOf(root + "/b.jpg");
    EXPECT_EQ(run.out, "📁 目录: " + root + "\n  压缩: b.jpg (" + FormatSize(b) + ") ... " + resultLine(b, b2) +
                           "  完成 1 张, 节省 " + FormatSize(b - b2) + "\n\n");
    EXPECT_EQ(run.err, "");
}
