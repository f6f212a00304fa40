// The window's life as both backends share it, against a stand-in backend
// that records what the shell asks of it: the order of start and the way
// out, showing once, events for the app's own page only, errors, and the
// close that asks the page first while undo is possible or a compression
// would be stopped. Plain, on any
// system: no display, no web view.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app_settings.hpp"
#include "desktop/bridge_script.hpp"
#include "desktop/window_shell.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using nlohmann::json;

namespace {

// Runs everything at once on the calling thread; `during` plays the events
// of the loop.
struct StandInBackend final : WindowBackend {
    std::vector<std::string> calls;
    std::vector<std::string> scripts;
    std::string shownError;
    bool pageOurs = true;
    std::optional<std::string> failToCreate;
    std::function<void()> during;

    Status create(ShellContext& ctx) override {
        calls.push_back("create");
        if (failToCreate) return fail(*failToCreate);
        ctx.openFiles = [](const OpenFilesDialog&) -> Result<std::vector<std::string>> {
            return std::vector<std::string>{"picked.jpg"};
        };
        return {};
    }
    void run() override {
        calls.push_back("run");
        if (during) during();
    }
    void show() override { calls.push_back("show"); }
    void post(std::function<void()> fn) override { fn(); }
    bool pageIsOurs() const override { return pageOurs; }
    void runScript(const std::string& script) override { scripts.push_back(script); }
    void quit() override { calls.push_back("quit"); }
    void hide() override { calls.push_back("hide"); }
    void waitForCalls() override { calls.push_back("wait"); }
    void destroy() override { calls.push_back("destroy"); }
    void showError(const std::string& text) override { shownError = text; }
};

using Calls = std::vector<std::string>;

// One window's life; its way out leaves the process able to compress.
struct ALife {
    ALife() {
        hooks.stopRunning = [] {};
    }
    App app{GLIMSOR_TOOL_FOLDER};
    StandInBackend backend;
    ShellHooks hooks;
    WindowShell shell{app, backend, hooks};
};

}  // namespace

TEST(WindowShell, StartsShowsOnceOnTheFirstLoadAndGoesOutInOrder) {
    ALife r;
    int shown = 0;
    std::vector<std::string> picked;
    r.hooks.onShown = [&] { ++shown; };
    r.hooks.adjustShellContext = [&](ShellContext& ctx) {
        // The backend's dialogs, with the shell's own parts beside them.
        ASSERT_TRUE(ctx.openFiles && ctx.emit && ctx.closeWindow);
        picked = *ctx.openFiles({});
    };
    r.backend.during = [&] {
        r.shell.pageLoaded();
        r.shell.pageLoaded();  // every navigation reports; the first one shows
        EXPECT_TRUE(r.shell.shown());
        r.shell.closeRequested();  // nothing to undo: closes at once
        r.shell.closeRequested();
        r.shell.pageLoaded();
    };
    EXPECT_EQ(r.shell.run(), 0);
    EXPECT_EQ(r.backend.calls, (Calls{"create", "run", "show", "quit", "hide", "wait", "destroy"}));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(picked, Calls{"picked.jpg"});
    EXPECT_EQ(r.backend.shownError, "");
}

TEST(WindowShell, TheFirstErrorEndsTheRunWithStatus1AndIsShown) {
    {
        ALife r;
        r.backend.failToCreate = "测试: 窗口无法创建";
        EXPECT_EQ(r.shell.run(), 1);
        // Whatever was made is still taken down; App never started.
        EXPECT_EQ(r.backend.calls, (Calls{"create", "hide", "wait", "destroy"}));
        EXPECT_EQ(r.backend.shownError, "测试: 窗口无法创建");
    }
    {
        ALife r;
        r.backend.during = [&] {
            r.shell.pageLoaded();
            r.shell.fail("网页进程意外退出");
            r.shell.fail("later");
        };
        EXPECT_EQ(r.shell.run(), 1);
        EXPECT_EQ(r.backend.calls, (Calls{"create", "run", "show", "quit", "hide", "wait", "destroy"}));
        EXPECT_EQ(r.backend.shownError, "网页进程意外退出");
    }
}

TEST(WindowShell, EventsReachOnlyTheAppsOwnPageWhileTheWindowIsOpen) {
    ALife r;
    ShellContext ctx;
    r.hooks.adjustShellContext = [&](ShellContext& c) { ctx = c; };
    r.backend.during = [&] {
        const json args = json::array({json::array({"/照片/a.jpg"})});
        ctx.emit(kDropFilesEvent, args);
        r.backend.pageOurs = false;
        ctx.emit(kDropFilesEvent, json::array({"elsewhere"}));
        r.backend.pageOurs = true;
        // App's own close: at once, whatever the page.
        ASSERT_TRUE(r.app.CloseWindow());
        ctx.emit(kDropFilesEvent, json::array({"too late"}));
        EXPECT_EQ(r.backend.scripts, Calls{eventScript(kDropFilesEvent, args)});
    };
    EXPECT_EQ(r.shell.run(), 0);
    EXPECT_EQ(r.backend.calls, (Calls{"create", "run", "quit", "hide", "wait", "destroy"}));
}

// While undo is possible a close goes to the page, which warns and answers
// through App::CloseWindow; a second close while it asks, a page that is not
// ours or one not yet shown closes at once.
TEST(WindowShell, ACloseWhileUndoIsPossibleAsksThePageFirst) {
    const std::string asked = eventScript(kCloseRequestedEvent, json::array());
    struct Case {
        const char* name;
        bool shownFirst, pageOurs;
        Calls scripts;
    };
    const Case cases[] = {
        {"asks the page", true, true, {asked}},
        {"another page", true, false, {}},
        {"not yet shown", false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeJpeg(dir / "photo.jpg", 320, 240, 95);
        ALife r;
        r.backend.during = [&] {
            auto compressed = r.app.CompressFile(dir / "photo.jpg", settings());
            ASSERT_TRUE(compressed) << compressed.error().text;
            ASSERT_TRUE(r.app.UndoPossible());
            // The compression told the page when it began; only the close matters below.
            EXPECT_EQ(r.backend.scripts, Calls{eventScript(kCompressStartedEvent, json::array({dir / "photo.jpg"}))});
            r.backend.scripts.clear();
            if (c.shownFirst) r.shell.pageLoaded();
            r.backend.pageOurs = c.pageOurs;
            r.shell.closeRequested();
            EXPECT_EQ(r.backend.scripts, c.scripts);
            EXPECT_EQ(r.shell.closing(), c.scripts.empty());
            if (!c.scripts.empty()) {
                r.shell.closeRequested();  // again while the page asks
                EXPECT_EQ(r.backend.scripts.size(), 1u);
                EXPECT_TRUE(r.shell.closing());
            }
        };
        EXPECT_EQ(r.shell.run(), 0);
        EXPECT_EQ(std::count(r.backend.calls.begin(), r.backend.calls.end(), "quit"), 1);
    }
}

// Closing would stop a compression that is still at work: the page asks first
// (it says how many files stop), as it does while undo is possible. The
// stand-in tool is a shell script, so the shared rule is shown on POSIX.
#ifndef _WIN32
TEST(WindowShell, ACloseWhileACompressionRunsAsksThePageFirst) {
    TempDir lib, dir;
    copyTools(lib.path());
    const std::string started = lib / "started", gate = lib / "gate";
    writeScript(lib / "gifsicle",
                "touch '" + started + "'\nwhile [ ! -e '" + gate + "' ]; do sleep 0.02; done\nexit 1");
    writeGif(dir / "a.gif", 16, 16, 1);
    App app(lib.path());
    StandInBackend backend;
    ShellHooks hooks;
    hooks.stopRunning = [] {};
    WindowShell shell(app, backend, hooks);
    backend.during = [&] {
        shell.pageLoaded();
        EXPECT_FALSE(app.CompressionsUnderway());
        auto running = std::async(std::launch::async, [&] { return app.CompressFile(dir / "a.gif", settings()); });
        for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(app.CompressionsUnderway());
        backend.scripts.clear();
        shell.closeRequested();
        EXPECT_EQ(backend.scripts, Calls{eventScript(kCloseRequestedEvent, json::array())});
        EXPECT_FALSE(shell.closing());
        writeFile(gate, "");
        EXPECT_FALSE(running.get());
        // The answer comes a moment before the call gives its place back.
        for (int i = 0; i < 1000 && app.CompressionsUnderway(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(app.CompressionsUnderway());
        shell.closeRequested();  // nothing would be lost now: closes at once
        EXPECT_TRUE(shell.closing());
    };
    EXPECT_EQ(shell.run(), 0);
}
#endif
