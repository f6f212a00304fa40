#include "toolset/toolset.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/tool_names.hpp"
#include "platform/files.hpp"
#include "platform/folder_mark.hpp"
#include "platform/process.hpp"
#include "support/abandoned_folder.hpp"
#include "support/temp_dir.hpp"
#include "toolset/embedded_files.hpp"

using namespace glimsor;
using testing_support::exists;
using testing_support::listTree;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// In name order, as the executable stores them.
const std::vector<std::string> kTools = [] {
    std::vector<std::string> names(std::begin(tools::kAll), std::end(tools::kAll));
    std::ranges::sort(names);
    return names;
}();

// What the tool folder holds: its mark, then the tools.
std::vector<std::string> markAndTools() {
    std::vector<std::string> all = {kFolderMarkName};
    all.insert(all.end(), kTools.begin(), kTools.end());
    return all;
}

std::string bytesOf(std::span<const unsigned char> s) { return std::string(s.begin(), s.end()); }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Sets an environment variable (or unsets it for nullopt) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Every candidate parent of the tool folder points into a private tree, so
// that the tests see exactly what extraction and the sweep did.
class ToolsetTest : public ::testing::Test {
protected:
    TempDir root;
    std::string tmp = root / "tmp";
    std::string run = root / "run";
    std::string cache = root / "cache";
    ScopedEnv tmpEnv{"TMPDIR", tmp};
    ScopedEnv runEnv{"XDG_RUNTIME_DIR", run};
    ScopedEnv cacheEnv{"XDG_CACHE_HOME", cache};

    void SetUp() override {
        ASSERT_TRUE(makeDirs(tmp));
        ASSERT_TRUE(makeDirs(run));
    }
    void TearDown() override { removeToolFolder(); }
};

// Another process of ours: extracts, tells its folder (or its error), then
// holds the folder until told to finish. `prepare` runs in the child first.
// One live instance at a time: a second child would inherit the first one's
// finishing pipe and keep it from seeing the end.
struct Instance {
    pid_t pid = -1;
    int finishFd = -1;
    std::string reply;

    static Instance start(const std::function<void()>& prepare = {}) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return {};
        pid_t pid = ::fork();
        if (pid < 0) {
            for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
            return {};
        }
        if (pid == 0) {
            ::close(up[0]);
            ::close(down[1]);
            if (prepare) prepare();
            auto st = extractLib();
            std::string msg = st ? getLibDir() : "error: " + st.error().text;
            (void)!::write(up[1], msg.data(), msg.size());
            ::close(up[1]);
            char c;
            while (::read(down[0], &c, 1) > 0) {
            }
            // After a failure, whatever is left is what extractLib left.
            if (st) removeToolFolder();
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        Instance inst{pid, down[1], {}};
        char buf[512];
        ssize_t n;
        while ((n = ::read(up[0], buf, sizeof buf)) > 0) inst.reply.append(buf, static_cast<size_t>(n));
        ::close(up[0]);
        return inst;
    }
    // Lets the instance clean up and end normally; returns its exit status.
    int finish() {
        if (pid <= 0) return -1;
        ::close(finishFd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
    // The instance dies the way a killed run does: nothing of it cleans up.
    void kill() {
        if (pid <= 0) return;  // never kill(-1, ...)
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(finishFd);
    }
};

TEST(EmbeddedFilesTest, StoresTheToolSetAndThePage) {
    auto all = embeddedFiles();
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name);

    std::vector<std::string> names;
    for (const auto& f : listEmbeddedFolder("lib")) {
        names.emplace_back(f.name);
        EXPECT_EQ(bytesOf(f.data), readFile(std::string(GLIMSOR_TOOL_FOLDER) + "/" + baseOf(names.back()))) << f.name;
    }
    std::vector<std::string> expected;
    for (const auto& t : kTools) expected.push_back("lib/" + t);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(listEmbeddedFolder("lib/").size(), kTools.size());

    int pageFiles = 0;
    for (const auto& f : all) {
        if (!f.name.starts_with("page/")) continue;
        ++pageFiles;
        EXPECT_EQ(bytesOf(f.data), readFile(std::string(GLIMSOR_SOURCE_DIR) + "/" + std::string(f.name))) << f.name;
    }
    EXPECT_GT(pageFiles, 0);
    ASSERT_NE(findEmbedded("page/index.html"), nullptr);
}

TEST(EmbeddedFilesTest, LookupsMatchWholeNamesOnly) {
    struct Case {
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{"lib/cjpeg-mod", true}, Case{"lib/cjpeg", false}, Case{"lib", false},
                          Case{"cjpeg-mod", false}, Case{"lib/cjpeg-mod/", false}, Case{"", false}}) {
        const EmbeddedFile* f = findEmbedded(c.name);
        EXPECT_EQ(f != nullptr, c.found) << c.name;
        if (f) {
            EXPECT_EQ(f->name, c.name);
        }
    }
    for (const char* folder : {"li", "page/index.html", "lib/advdef", "nothing"})
        EXPECT_TRUE(listEmbeddedFolder(folder).empty()) << folder;
}

TEST_F(ToolsetTest, ExtractsEveryToolIntoAPrivateFolder) {
    mode_t oldMask = ::umask(077);  // the tools must still come out 0755
    auto st = extractLib();
    ::umask(oldMask);
    ASSERT_TRUE(st) << st.error().text;

    std::string dir = getLibDir();
    EXPECT_EQ(parentOf(dir), tmp);
    std::string base = baseOf(dir);
    EXPECT_TRUE(base.starts_with("glimsor-lib-") && base.size() == 18) << base;
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(listTree(dir), markAndTools());
    for (const auto& t : kTools) {
        EXPECT_EQ(modeOf(dir + "/" + t), 0755u) << t;
        EXPECT_EQ(readFile(dir + "/" + t), readFile(std::string(GLIMSOR_TOOL_FOLDER) + "/" + t)) << t;
    }
    // The encoder we build ourselves actually starts from there.
    ProcessResult r = runProcess({dir + "/cjpeg-mod", {"-version"}});
    EXPECT_FALSE(r.error) << r.error->text << r.output;

    removeToolFolder();
    EXPECT_FALSE(exists(dir));
    EXPECT_NE(getLibDir(), dir);
    EXPECT_TRUE(listTree(tmp).empty());
}

TEST_F(ToolsetTest, StartRemovesOnlyFoldersThatNoRunningInstanceHolds) {
    Instance killed = Instance::start();
    ASSERT_TRUE(killed.reply.starts_with(tmp)) << killed.reply;
    killed.kill();
    ASSERT_TRUE(exists(killed.reply));

    Instance live = Instance::start();
    ASSERT_TRUE(live.reply.starts_with(tmp)) << live.reply;

    // Left by a killed run in a fallback parent, before tools were written.
    std::string oldInRun = testing_support::makeAbandonedFolder(run, "glimsor-lib-");
    ASSERT_FALSE(oldInRun.empty());
    // The user's own folders, one with a name of the same form.
    std::vector<std::string> kept = {tmp + "/glimsor-libX", tmp + "/other-dir", tmp + "/glimsor-lib-photos",
                                     run + "/glimsor-lib-Ab12Cd"};
    for (const auto& d : kept) ASSERT_TRUE(makeDirs(d + "/sub"));
    testing_support::writeFile(tmp + "/glimsor-lib-file", "x");
    kept.push_back(tmp + "/glimsor-lib-file");
    if (::geteuid() == 0) {
        std::string foreign = testing_support::makeAbandonedFolder(tmp, "glimsor-lib-");
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        kept.push_back(foreign);
    }

    auto st = extractLib();
    ASSERT_TRUE(st) << st.error().text;
    std::string mine = getLibDir();
    EXPECT_NE(mine, live.reply);
    EXPECT_FALSE(exists(killed.reply));
    EXPECT_FALSE(exists(oldInRun));
    EXPECT_EQ(listTree(live.reply), markAndTools());
    for (const auto& d : kept) EXPECT_TRUE(exists(d)) << d;

    EXPECT_EQ(live.finish(), 0);
    EXPECT_FALSE(exists(live.reply));
    EXPECT_EQ(listTree(mine), markAndTools());
}

TEST_F(ToolsetTest, FailedWriteLeavesNothingBehind) {
    Instance failed = Instance::start([] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {};
        ::getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 4096;  // smaller than every tool
        ::setrlimit(RLIMIT_FSIZE, &lim);
    });
    failed.finish();
    EXPECT_TRUE(failed.reply.starts_with("error: 解压工具 advdef 失败: write: ")) << failed.reply;
    EXPECT_TRUE(listTree(tmp).empty());
}

TEST_F(ToolsetTest, NoexecTempFolderFallsBackToRuntimeThenCache) {
    struct Case {
        bool withRuntimeDir;
        std::string expectedParent;
    };
    for (const Case& c : {Case{true, run}, Case{false, cache}}) {
        Instance inst = Instance::start([&] {
            // A private mount namespace, so the noexec mount goes away with the child.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOEXEC, "mode=0700") != 0) {
                ::_exit(77);
            }
            if (!c.withRuntimeDir) ::unsetenv("XDG_RUNTIME_DIR");
        });
        int status = inst.finish();
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a noexec file system here";
        EXPECT_EQ(parentOf(inst.reply), c.expectedParent) << inst.reply;
        EXPECT_TRUE(baseOf(inst.reply).starts_with("glimsor-lib-")) << inst.reply;
        EXPECT_FALSE(exists(inst.reply));
    }
}

TEST_F(ToolsetTest, MissingTempFolderFallsBackLikeANoexecOne) {
    struct Case {
        bool withRuntimeDir;
        std::string expectedParent;
    };
    ScopedEnv missing{"TMPDIR", root / "missing"};
    for (const Case& c : {Case{true, run}, Case{false, cache}}) {
        ScopedEnv runtime{"XDG_RUNTIME_DIR", c.withRuntimeDir ? std::optional<std::string>(run) : std::nullopt};
        auto st = extractLib();
        ASSERT_TRUE(st) << st.error().text;
        EXPECT_EQ(parentOf(getLibDir()), c.expectedParent);
        removeToolFolder();
    }
    EXPECT_FALSE(exists(root / "missing"));
}

TEST_F(ToolsetTest, LibDirFallsBackToTheExecutablesFolderButNeverTheWorkingFolder) {
    std::string exe(4096, '\0');
    exe.resize(static_cast<size_t>(::readlink("/proc/self/exe", exe.data(), exe.size())));
    const std::string exeLib = parentOf(exe) + "/lib";
    ASSERT_FALSE(exists(exeLib)) << "left over from an earlier run: " << exeLib;
    struct Cleanup {
        std::string path;
        ~Cleanup() { removeTree(path); }
    } cleanup{exeLib};

    // A working folder with a lib/ that looks like a tool folder.
    std::string work = root / "work";
    ASSERT_TRUE(makeDirs(work + "/lib"));
    testing_support::writeFile(work + "/lib/cjpeg-mod", "#!/bin/sh\n");
    std::string oldCwd(4096, '\0');
    ASSERT_NE(::getcwd(oldCwd.data(), oldCwd.size()), nullptr);
    oldCwd.resize(std::strlen(oldCwd.c_str()));
    ASSERT_EQ(::chdir(work.c_str()), 0);
    struct BackToCwd {
        std::string path;
        ~BackToCwd() { (void)!::chdir(path.c_str()); }
    } back{oldCwd};

    EXPECT_EQ(getLibDir(), "");

    ASSERT_TRUE(makeDirs(exeLib));
    EXPECT_EQ(getLibDir(), exeLib);

    auto st = extractLib();
    ASSERT_TRUE(st) << st.error().text;
    std::string extracted = getLibDir();
    EXPECT_EQ(parentOf(extracted), tmp);

    // Only cjpeg-mod is looked at to decide whether the folder is usable.
    ASSERT_TRUE(removeFile(extracted + "/cjpeg-mod"));
    EXPECT_EQ(getLibDir(), exeLib);

    removeToolFolder();
    removeTree(exeLib);
    EXPECT_EQ(getLibDir(), "");
}

}  // namespace
