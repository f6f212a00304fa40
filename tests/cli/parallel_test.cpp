// The command-line mode with several files at once: the same lines as one
// file after another, and an interrupt that gives every file in progress back.
// runCLI runs in a child process set up as the program's entry does it, so
// that the number of files at once is the test's choice, not the machine's.
#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/cli.hpp"
#include "engine/format_size.hpp"
#include "engine/trailer.hpp"
#include "platform/cpu.hpp"
#include "platform/interrupt.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"
#include "toolset/toolset.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Starts runCLI(args, filesAtOnce) in a child working in `cwd`, its standard
// output going to `outPath`, its tools unpacked under `tmpdir`.
pid_t startCli(const std::vector<std::string>& args, int filesAtOnce, const std::string& cwd, const std::string& tmpdir,
               const std::string& outPath) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    installInterruptHandlers();
    if (!extractLib()) ::_exit(125);
    int status = runCLI(args, filesAtOnce);
    removeToolFolder();
    if (interruptSignal() != 0) exitWithInterruptSignal();
    ::_exit(status);
}

struct Finished {
    int status = -1;
    std::string out;
};

Finished runCli(const std::vector<std::string>& args, int filesAtOnce, const std::string& cwd,
                const std::string& tmpdir) {
    TempDir capture;
    Finished f;
    ::waitpid(startCli(args, filesAtOnce, cwd, tmpdir, capture / "out"), &f.status, 0);
    f.out = readFile(capture / "out");
    return f;
}

// Processes whose parent is `pid` (the tools it runs).
int childCount(pid_t pid) {
    int n = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent* e = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ')'.
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z') ++n;
    }
    ::closedir(proc);
    return n;
}

const std::string kMark(kTrailer.begin(), kTrailer.end());

// Very different sizes, in subfolders, with two names for one file and a
// folder and a file named twice.
void makeMixedTree(const std::string& dir) {
    const std::string t = dir + "/tree";
    for (const char* d : {"", "/sub", "/sub/deeper", "/sub/empty"}) ::mkdir((t + d).c_str(), 0755);
    writePng(t + "/a-large.png", 600, 450, false);
    writeJpeg(t + "/b.jpg", 120, 90);
    writeGif(t + "/c.gif", 60, 40, 2);
    writeJpeg(t + "/d-large.jpg", 1800, 1200);
    writeFile(t + "/marked.png", "done" + kMark);
    writeFile(t + "/notes.txt", "text");
    writeFile(t + "/broken.gif", "not a gif");
    ASSERT_EQ(::link((t + "/b.jpg").c_str(), (t + "/sub/same-as-b.jpg").c_str()), 0);
    writePng(t + "/sub/deeper/e.png", 64, 48, true);
    writeJpeg(t + "/sub/deeper/f.jpg", 800, 600);
    writeGif(t + "/sub/g.gif", 300, 200, 6);
    writePng(t + "/z.png", 32, 32, false);
}

}  // namespace

TEST(CliParallel, SameLinesAsOneFileAtATime) {
    TempDir tools, one, many;
    makeMixedTree(one.path());
    makeMixedTree(many.path());
    const std::vector<std::string> args = {"tree", "tree/sub/deeper/f.jpg", "missing.jpg", "tree/"};

    Finished seq = runCli(args, 1, one.path(), tools.path());
    Finished par = runCli(args, 4, many.path(), tools.path());
    ASSERT_TRUE(WIFEXITED(seq.status) && WEXITSTATUS(seq.status) == 0);
    ASSERT_TRUE(WIFEXITED(par.status) && WEXITSTATUS(par.status) == 0);
    EXPECT_EQ(par.out, seq.out);

    // What a run of one file after another prints for the names given twice:
    // each is examined only after the earlier run on it has finished.
    const std::string again = "跳过 (已压缩): tree/sub/deeper/f.jpg\n✗ 跳过 (无法访问): missing.jpg\n📁 目录: tree/\n";
    const size_t second = seq.out.find(again);
    ASSERT_NE(second, std::string::npos) << seq.out;
    const std::string rest = seq.out.substr(second + again.size());
    EXPECT_TRUE(rest.starts_with("  跳过 (已压缩): a-large.png\n  压缩: b.jpg (")) << rest;
    // z.png came out larger, so it stayed unmarked and is tried again.
    EXPECT_TRUE(rest.ends_with("  完成 1 张, 节省 0 B\n\n")) << rest;
    EXPECT_NE(rest.find("\n  跳过 (已压缩): c.gif\n  跳过 (已压缩): d-large.jpg\n  跳过 (已压缩): marked.png\n"
                        "  跳过 (已压缩): e.png\n  跳过 (已压缩): f.jpg\n  跳过 (已压缩): g.gif\n"
                        "  压缩: same-as-b.jpg ("),
              std::string::npos)
        << rest;
    // b.jpg has a second name: both are left as they are, in each pass, so the
    // two names stay one file.
    size_t leftAlone = 0;
    for (size_t at = 0; (at = seq.out.find("跳过: 此文件有多个硬链接", at)) != std::string::npos; ++at) ++leftAlone;
    EXPECT_EQ(leftAlone, 4u) << seq.out;
    // The same results on disk, byte for byte.
    ASSERT_EQ(listTree(many / "tree"), listTree(one / "tree"));
    for (const auto& rel : listTree(one / "tree")) {
        struct stat st {};
        if (::stat((one / "tree/" + rel).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(readFile(many / "tree/" + rel), readFile(one / "tree/" + rel)) << rel;
        }
    }
    EXPECT_EQ(listTree(tools.path()), std::vector<std::string>{});
}

TEST(CliParallel, InterruptLeavesEveryFileInProgressAsItWas) {
    TempDir tools, work, capture;
    std::vector<std::string> args, originals;
    for (int i = 0; i < 5; ++i) {
        const std::string p = work / ("p" + std::to_string(i) + ".png");
        writePng(p, 1600, 1200, false);
        args.push_back(p);
        originals.push_back(readFile(p));
    }
    for (int sig : {SIGINT, SIGHUP}) {
        pid_t pid = startCli(args, 3, work.path(), tools.path(), capture / "out");
        // Three tools at work at once: three files in progress.
        int seen = 0;
        for (int i = 0; i < 3000 && seen < 3; ++i) {
            seen = childCount(pid);
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(seen, 3);
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(readFile(args[i]), originals[i]) << args[i];
        EXPECT_EQ(listTree(work.path()), (std::vector<std::string>{"p0.png", "p1.png", "p2.png", "p3.png", "p4.png"}));
        EXPECT_EQ(listTree(tools.path()), std::vector<std::string>{});
        // Lines stop where the files that never started begin.
        const std::string out = readFile(capture / "out");
        EXPECT_EQ(out.find("p3.png"), std::string::npos) << out;
    }
}

TEST(CliParallel, FilesAtOnceFollowTheAffinityMaskNotTheMachine) {
    EXPECT_GE(filesAtOnceHere(), 1);
    EXPECT_LE(filesAtOnceHere(), std::min(usableProcessorCount(), 16));
    pid_t pid = ::fork();
    if (pid == 0) {
        cpu_set_t all, one;
        if (::sched_getaffinity(0, sizeof all, &all) != 0) ::_exit(2);
        int first = 0;
        while (!CPU_ISSET(first, &all)) ++first;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
        ::_exit(usableProcessorCount() == 1 && filesAtOnceHere() == 1 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(CliParallel, FolderSwappedForALinkMidRunLeadsNowhereOutsideTheTree) {
    TempDir tools, dir, capture;
    const std::string tree = dir / "tree", outside = dir / "outside";
    for (const std::string& d : {tree, tree + "/b", outside}) ::mkdir(d.c_str(), 0755);
    // The tools take seconds on the first photo; the walk lists b meanwhile.
    writePng(tree + "/a.png", 900, 675, false);
    writeJpeg(tree + "/b/x.jpg", 320, 240);
    writeJpeg(outside + "/x.jpg", 320, 240);
    const std::string untouched = readFile(outside + "/x.jpg");
    const pid_t pid = startCli({"tree"}, 1, dir.path(), tools.path(), capture / "out");
    auto working = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(tree, ec))
            if (e.path().filename().string().starts_with(".glimsor-work-")) return true;
        return false;
    };
    for (int i = 0; i < 3000 && !working(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(working());
    std::this_thread::sleep_for(200ms);
    // The folder b goes, and a link to a folder outside the tree takes its name.
    ASSERT_EQ(::rename((tree + "/b").c_str(), (dir / "moved-b").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/b").c_str()), 0);
    int status = -1;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string out = readFile(capture / "out");
    EXPECT_NE(out.find("  压缩: x.jpg ("), std::string::npos) << out;
    EXPECT_EQ(readFile(outside + "/x.jpg"), untouched);
    // The photo the walk listed is the one compressed, where it is now.
    EXPECT_TRUE(IsCompressed(dir / "moved-b/x.jpg"));
}
