// The Windows process runner, against a small child program of ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <signal.h>
#include <windows.h>
// After windows.h, which it depends on.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_dir.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/start_error.hpp"
#include "platform/windows/wide.hpp"

using namespace glimsor;
using namespace std::chrono_literals;

namespace {

const std::string kChild = GLIMSOR_TEST_CHILD;

// Runs the test child with default settings: the first argument picks its mode, and both of its
// streams end up in the result's output.
ProcessResult child(std::vector<std::string> args) { return runProcess(ProcessSpec{kChild, std::move(args)}); }

// Wine's ntdll exports this extra function and Windows' own does not, so finding it tells the two
// apart.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// A fresh folder under the temporary folder, removed at the end.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        // The process id keeps test programs running side by side apart, the tick count successive
        // runs of one.
        path = std::filesystem::temp_directory_path() /
               ("glimsor-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()));
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() {
        // The error code overload keeps the destructor from throwing; a file still held open
        // merely leaves the folder behind.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

// Feeds the built line to Windows' own splitter, so the quoting is checked against the system's
// rules rather than against a fixed text.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
    // The hard part is backslashes before a quote: 2n of them and a quote read as n. An argument
    // with spaces that ends in one backslash therefore needs two before its closing quote, or the
    // quote would be taken literally and swallow the next argument.
    const std::vector<std::string> cases[] = {
        {"plain", "-x", "--quality=10-98"},
        {"a b", "tab\there", ""},
        {"\"quoted\"", "say \"hi\"", "\""},
        {"back\\slash", "C:\\dir with space\\", "trail\\\\", "\\\"", "a\\\\\"b"},
        {"中文 路径.jpg", "; rm -rf /", "%PATH%", "^&|<>"},
    };
    for (const auto& args : cases) {
        const std::wstring line = win::buildCommandLine("C:\\tools dir\\tool.exe", args);
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> back;
        // Starts at 1 because the program's name comes first and is compared on its own below.
        for (int i = 1; i < count; ++i) back.push_back(win::toUtf8(argv[i]));
        EXPECT_EQ(win::toUtf8(argv[0]), "C:\\tools dir\\tool.exe");
        // One block holds the pointers and the strings, so nothing may read argv after this; back
        // has its own copies.
        LocalFree(argv);
        EXPECT_EQ(back, args) << win::toUtf8(line);
    }
}

TEST(WindowsProcess, ArgumentsReachTheToolLiterally) {
    const std::vector<std::string> args = {"a b", "", "\"q\"", "C:\\x y\\", "%PATH%", "中文.jpg", "-x"};
    // The first word selects the child's mode and is not printed back; the child echoes from the
    // one after it.
    std::vector<std::string> all = {"args"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessResult r = child(all);
    ASSERT_FALSE(r.error) << r.error->text;
    // Each argument is bracketed, so an empty one shows as [] and one split at its space would
    // show as two pairs.
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]";
    EXPECT_EQ(r.output, expected);
}

TEST(WindowsProcess, AMissingDiskNeverShowsADialogFromTheStartOn) {
    // Before any tool runs: a walk that touches an empty card reader comes first.
    SetErrorMode(0);
    // The mode was just cleared, so the flag tested next can only come from this call. Other flags
    // may be set as well, hence the mask.
    prepareProcess();
    EXPECT_NE(GetErrorMode() & SEM_FAILCRITICALERRORS, 0u);
}

TEST(WindowsProcess, FailureWordings) {
    ScratchDir tmp;
    // The temporary stream closes at the end of the statement, so the file is complete and no
    // longer open for writing when it is launched.
    std::ofstream(tmp.path / "not-a-program.exe") << "MZ but nothing else";
    // A non-zero exit, a crash and a failed start all arrive in the same error field; only the
    // text tells them apart.
    const struct {
        ProcessSpec launch;
        const char* wording;
    } cases[] = {
        {{kChild, {"exit", "1"}}, "exit status 1"},
        {{kChild, {"exit", "7"}}, "exit status 7"},
        {{kChild, {"crash"}}, "exception: access violation"},
        {{(tmp.path / "missing.exe").string(), {}},
         "无法启动工具 missing.exe: 工具文件已不存在 (可能被杀毒软件删除或隔离)"},
        {{(tmp.path / "not-a-program.exe").string(), {}}, "exec: exec format error"},
    };
    for (const auto& c : cases) {
        ProcessResult r = runProcess(c.launch);
        // Stops here when there is no error, since the next line reads its text.
        ASSERT_TRUE(r.error) << c.wording;
        EXPECT_EQ(r.error->text, c.wording);
    }
    EXPECT_FALSE(child({"exit", "0"}).error);
    // The code itself, for callers that accept some (jpegtran's 2: warnings).
    const ProcessResult two = child({"exit", "2"});
    // The number stays available beside the error text, so a caller need not parse the wording.
    EXPECT_EQ(two.exitCode, 2);
    EXPECT_EQ(two.signal, Signal::none);
}

TEST(WindowsProcess, ABlockedOrVanishedToolIsNamedWithTheCause) {
    // What CreateProcessW answers when AppLocker, Smart App Control or an
    // antivirus program stands in the way (none of which Wine has).
    ScratchDir tmp;
    std::ofstream(tmp.path / "cjpeg-mod.exe") << "MZ";
    const std::string present = (tmp.path / "cjpeg-mod.exe").string();
    const std::string gone = (tmp.path / "pngquant-mod.exe").string();
    // The answer depends on the error code and on whether the program is on disk: present was
    // written above, gone is only a name. A not-found code blames the tool only when its file is
    // really absent.
    const struct {
        DWORD error;
        const std::string& program;
        const char* wording;
    } cases[] = {
        {ERROR_ACCESS_DENIED, present, "无法启动工具 cjpeg-mod.exe: 系统拒绝运行它 (可能被安全策略或杀毒软件阻止)"},
        {225, present, "无法启动工具 cjpeg-mod.exe: 杀毒软件认为它含有病毒, 阻止了它的运行"},
        {226, present, "无法启动工具 cjpeg-mod.exe: 杀毒软件认为它含有病毒, 已将它删除"},
        {1260, present, "无法启动工具 cjpeg-mod.exe: 系统的应用程序控制策略阻止了它的运行"},
        {4551, present, "无法启动工具 cjpeg-mod.exe: 系统的应用程序控制策略阻止了它的运行"},
        {ERROR_FILE_NOT_FOUND, gone, "无法启动工具 pngquant-mod.exe: 工具文件已不存在 (可能被杀毒软件删除或隔离)"},
        // The tool is there: its working folder is what is missing.
        {ERROR_PATH_NOT_FOUND, present, "exec: no such file or directory"},
    };
    // The code is printed on failure because two rows expect the same wording.
    for (const auto& c : cases) EXPECT_EQ(win::describeStartError(c.error, c.program), c.wording) << c.error;
}

TEST(WindowsProcess, ToolsGetSharedFilesUnderNamesTheirCRuntimeCanOpen) {
    // The tools' C runtime (msvcrt) reads names through its narrow functions,
    // and the tools are not long-path aware.
    ScratchDir tmp;
    auto folder = openFolder(tmp.path.string());
    ASSERT_TRUE(folder);
    // The last name has 244 characters: short enough for a single file name, but beyond 260 once
    // the folder stands in front.
    const struct {
        std::string name;
        bool plain;  // handed over as it is
    } cases[] = {
        {"plain.jpg", true},
        {"照片 一.jpg", false},
        {std::string(240, 'n') + ".jpg", false},  // a full name beyond MAX_PATH
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20));
        auto made = createEntry(*folder, c.name, 0644);
        ASSERT_TRUE(made) << made.error().text;
        // The content is the first five bytes of the name, so the child's output proves which file
        // it read. For the Chinese name this cuts the second character in two, which is harmless
        // as only bytes are compared.
        ASSERT_TRUE(writeAll(*made, c.name.data(), 5));
        ASSERT_TRUE(closeFile(*made));
        auto input = openEntryForReading(*folder, c.name);
        ASSERT_TRUE(input) << input.error().text;
        // The same string is the child's argument and the expected end of its output, while the
        // first output line is the child's own verdict on the name it received.
        const std::string name = childPathOf(*input, win::toUtf8((tmp.path / win::toWide(c.name)).wstring()));

        ProcessSpec launch{kChild, {"read-named", name}};
        // The launch holds only pointers, so the folder and the input must stay open until the run
        // returns.
        launch.workingFolder = &*folder;
        launch.sharedFiles = {&*input};
        ProcessResult r = runProcess(launch);
        ASSERT_FALSE(r.error) << r.error->text;
        // The tool opened the file; its words name the file the user knows.
        EXPECT_EQ(r.output, "ascii\n" + c.name.substr(0, 5) + "\n" + name);
        // Nothing of the hand-over is left in the folder.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path))
            left.push_back(win::toUtf8(e.path().filename().wstring()));
        EXPECT_EQ(left, std::vector<std::string>{c.name});
        // The handle goes before the entry is removed. The removal matters to the next round,
        // whose listing must again show one name.
        input->reset();
        ASSERT_TRUE(removeEntry(*folder, c.name));
    }
}

TEST(WindowsProcess, AWorkingFolderTooLongForTheToolsIsRefusedWithALineThatSaysSo) {
    // Folders whose names are their own short names, so that no short form
    // helps; just over the tools' limit (Wine cannot tell the full name of a
    // folder much longer than MAX_PATH, Windows can).
    struct EightThreeDir : ScratchDir {
        // The base has already made its folder under a long name, so that one is removed first.
        // The new name is g and at most seven digits, which fits the eight characters of a short
        // name. The base destructor reads path, so it removes the replacement.
        EightThreeDir() {
            std::filesystem::remove_all(path);
            path = path.parent_path() / ("g" + std::to_string(GetTickCount64() % 10000000));
            std::filesystem::create_directories(path);
        }
    } tmp;
    std::wstring shortBase(1024, L'\0');
    // Returns the length without the terminator, or 0 on failure, which leaves the string empty
    // for the check below. Folders above ours may still have shorter forms, so this length is
    // tracked apart from the full one.
    shortBase.resize(GetShortPathNameW(tmp.path.wstring().c_str(), shortBase.data(), 1024));
    ASSERT_FALSE(shortBase.empty());
    std::string deep = tmp.path.string();
    size_t shortLength = shortBase.size();
    // Each part adds 8 characters to both lengths, so the short one ends between 243 and 250 if it
    // began at or under 242. From 40 it passes 240 and stops at 248.
    for (int i = 0; shortLength <= 242; ++i) {
        const std::string part = "\\folder" + std::to_string(i % 10);
        deep += part;
        shortLength += part.size();
    }
    if (deep.size() > 255) GTEST_SKIP() << "the temporary folder's name is too long for this check";
    ASSERT_TRUE(makeDirs(deep));
    auto folder = openFolder(deep);
    ASSERT_TRUE(folder) << folder.error().text;
    ProcessSpec launch{kChild, {"exit", "0"}};
    launch.workingFolder = &*folder;
    ProcessResult r = runProcess(launch);
    ASSERT_TRUE(r.error);
    // The count is that of the whole folder name, but the path shown stops at its parent.
    EXPECT_EQ(r.error->text, "文件夹路径过长 (" + std::to_string(deep.size()) +
                                 " 个字符, 压缩工具最多支持 242 个): " + deep.substr(0, deep.rfind('\\')));
}

TEST(WindowsProcess, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
    // 8 MiB per stream is far more than a pipe holds, and the child fills standard output before
    // it touches standard error. The run ends only if the output is drained while the child is
    // still writing.
    ProcessResult r = child({"spam", "8388608"});
    ASSERT_FALSE(r.error) << r.error->text;
    // The extra 5 bytes are the closing "done" and its line break, written to standard error.
    EXPECT_EQ(r.output.size(), 2u * 8388608 + 5);
}

TEST(WindowsProcess, StandardInputIsEmptyAndStdoutCanGoToAFile) {
    ScratchDir tmp;
    auto folder = openFolder(tmp.path.string());
    ASSERT_TRUE(folder);
    auto out = createEntry(*folder, "out", 0666);
    ASSERT_TRUE(out) << out.error().text;
    ProcessSpec launch{kChild, {"stdio"}};
    launch.stdoutFile = &*out;
    ProcessResult r = runProcess(launch);
    ASSERT_FALSE(r.error) << r.error->text;
    // With standard output sent to the file, only standard error is collected here. The 0 is the
    // number of bytes the child could read before its input ended.
    EXPECT_EQ(r.output, "stdin 0\n");
    char buf[64] = {};
    auto n = readAt(*out, 0, buf, sizeof buf);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "to-file\n");
}

TEST(WindowsProcess, ToolStartsInItsWorkingFolderAndReadsTheSharedFileByItsName) {
    ScratchDir tmp;
    std::ofstream(tmp.path / "input.txt") << "input";
    auto folder = openFolder(tmp.path.string());
    ASSERT_TRUE(folder);
    auto input = openEntryForReading(*folder, "input.txt");
    ASSERT_TRUE(input);
    const std::string name = childPathOf(*input, (tmp.path / "input.txt").string());
    ProcessSpec launch{kChild, {"cwd-and-read", name}};
    launch.workingFolder = &*folder;
    launch.sharedFiles = {&*input};
    ProcessResult r = runProcess(launch);
    ASSERT_FALSE(r.error) << r.error->text;
    const size_t nl = r.output.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.output;
    // Compared as files, not as text, because one folder can be spelled in several ways, such as
    // with short names.
    EXPECT_TRUE(testing_support::sameFile(r.output.substr(0, nl), tmp.path.string())) << r.output;
    EXPECT_EQ(r.output.substr(nl + 1), "input");
}

TEST(WindowsProcess, WhatAToolLeavesRunningEndsWithTheRun) {
    auto start = std::chrono::steady_clock::now();
    ProcessResult r = child({"spawn-sleeper", "30000"});
    ASSERT_FALSE(r.error) << r.error->text;
    // The sleeper inherits the child's handles and would keep the output pipe open for 30 seconds.
    // Finishing within 10 shows that the run did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The sleeper was in the run's job, so it is gone too.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(r.output)));
    // A failed open means the process is already gone, which is the wanted result too.
    if (h) {
        EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
        CloseHandle(h);
    }
}

TEST(WindowsProcess, ParallelRunsDoNotHoldEachOthersOutputOpen) {
    // A run started while a long one is going must not inherit the long run's
    // pipe, or it would wait for that run to end.
    ScratchDir tmp;
    const std::string release = (tmp.path / "release").string();
    // Written by the slow thread and read by this one, hence atomic.
    std::atomic<bool> slowDone{false};
    std::thread slow([&] {
        EXPECT_FALSE(child({"wait-for", release}).error);
        slowDone = true;
    });
    // Gives the long run time to start, so that the short ones really overlap it.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(child({"exit", "0"}).error);
    // The long run waits for the release file for up to a minute. Had a short run been held up by
    // its pipe, the long one would have given up and be done by now.
    EXPECT_FALSE(slowDone);
    std::ofstream(release) << "go";
    slow.join();
}

TEST(WindowsProcess, MemoryCeilingStopsAGreedyTool) {
    if (underWine()) GTEST_SKIP() << "Wine does not enforce a job's memory limit";
    ProcessSpec launch{kChild, {"alloc", "768"}};
    // 256 MiB lies between the two requests: 768 must fail and 64 must still succeed under the
    // same ceiling. How the large one fails is left open, so only the presence of an error is
    // checked.
    launch.addressSpaceLimit = 256ull << 20;
    ProcessResult r = runProcess(launch);
    ASSERT_TRUE(r.error);
    launch.args = {"alloc", "64"};
    EXPECT_FALSE(runProcess(launch).error);
}

// The DeathTest ending makes GoogleTest run this suite ahead of the ordinary ones.
TEST(WindowsProcessDeathTest, InterruptStopsTheRunningToolAndRefusesNewOnes) {
    // Interrupts are process-wide and final, so this runs in a child process.
    EXPECT_EXIT(
        {
            std::thread t([] {
                // Lets the 30 second sleep get going first; the interrupt needs a thread of its
                // own because the run blocks its caller.
                std::this_thread::sleep_for(500ms);
                requestInterrupt(SIGTERM);
            });
            auto start = std::chrono::steady_clock::now();
            ProcessResult r = child({"sleep", "30000"});
            t.join();
            bool fast = std::chrono::steady_clock::now() - start < 10s;
            bool stopped = r.error && r.error->text == "signal: terminated";
            bool refused = child({"exit", "0"}).error.has_value();
            std::exit(fast && stopped && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
