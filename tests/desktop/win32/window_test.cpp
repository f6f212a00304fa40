// The desktop window under Wine, around the real App, with a stand-in in
// place of WebView2 that records what the window posts and delivers what the
// page would send: showing, focus, moves, a page that does not load or whose
// process ends, the bridge's threads and origin checks, drops, dialogs, a
// close that asks the page first, closing mid-batch, the end of the session, a web view that fails; then the real
// WebView2 path, which under Wine finds no runtime, in-process and as glimsor.exe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "desktop/bridge_script.hpp"
#include "desktop/win32/missing_runtime.hpp"
#include "desktop/win32/page_script.hpp"
#include "desktop/win32/window.hpp"
#include "platform/files.hpp"
#include "support/abandoned_folder.hpp"
#include "support/images.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "win_ui.hpp"

using namespace glimsor;
using namespace glimsor::win;
using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::wstring kTitle = L"Glimsor - 图片压缩工具";

// Runs functions on the thread that created it (the window's UI thread),
// also while that thread sits in a dialog's modal loop.
class UiRunner {
public:
    void create() {
        static const ATOM atom = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m != WM_APP) return DefWindowProcW(h, m, w, l);
                (*reinterpret_cast<std::function<void()>*>(l))();
                return 0;
            };
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"GlimsorTestUiRunner";
            return RegisterClassExW(&wc);
        }();
        (void)atom;
        hwnd_ = CreateWindowExW(0, L"GlimsorTestUiRunner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    }
    // Waits until the UI thread has made it (the window makes the view after
    // the window).
    void run(std::function<void()> fn) {
        ASSERT_TRUE(winui::waitUntil([&] { return hwnd_.load() != nullptr; })) << "the web view was never made";
        SendMessageW(hwnd_, WM_APP, 0, reinterpret_cast<LPARAM>(&fn));
    }
    bool ready() const { return hwnd_.load() != nullptr; }

private:
    std::atomic<HWND> hwnd_{nullptr};
};

// Stands in for WebView2: records what the window posts and runs, and
// delivers what the page would send.
struct StandInView {
    std::mutex mu;
    std::vector<std::string> posted;
    std::vector<std::string> executed;
    std::set<DWORD> postingThreads;
    std::string source = kAppUrl;
    std::string startScript;
    bool closed = false;
    bool parentVisibleWhenMade = false;
    std::vector<std::string> calls;  // what the window asked of the view, in order
    std::optional<std::string> failToStart;
    WebViewEvents events;
    AssetLookup page;  // what the app's origin serves
    std::function<bool(std::string_view)> isPicture;
    OpenPicture openPicture;
    UiRunner ui;

    WebViewFactory factory() {
        return [this](WebViewSetup setup) -> Result<WebView> {
            if (failToStart) return fail(*failToStart);
            events = setup.events;
            startScript = setup.startScript;
            page = setup.page;
            isPicture = setup.isPicture;
            openPicture = setup.openPicture;
            parentVisibleWhenMade = IsWindowVisible(setup.parent);
            ui.create();
            WebView w;
            w.resize = [](const RECT&) {};
            auto record = [this](const char* what) {
                return [this, what] {
                    std::lock_guard lock(mu);
                    calls.push_back(what);
                };
            };
            w.focus = record("focus");
            w.parentMoved = record("moved");
            w.reload = record("reload");
            w.post = [this](const std::string& j) {
                std::lock_guard lock(mu);
                posted.push_back(j);
                postingThreads.insert(GetCurrentThreadId());
            };
            w.execute = [this](const std::string& s) {
                std::lock_guard lock(mu);
                executed.push_back(s);
            };
            w.source = [this] {
                std::lock_guard lock(mu);
                return source;
            };
            w.close = [this] {
                std::lock_guard lock(mu);
                closed = true;
                calls.push_back("close");
            };
            return w;
        };
    }

    void load() {
        ui.run([this] { events.loaded(); });
    }
    void deliver(std::string text, std::vector<std::string> files = {}, std::string from = kAppUrl) {
        WebMessage m{std::move(text), std::move(from), std::move(files)};
        ui.run([this, m] { events.message(m); });
    }
    // A call as the page's script sends it.
    void call(const std::string& id, const std::string& method, json args = json::array(), std::string from = kAppUrl) {
        deliver(json{{"id", id}, {"call", json{{"method", method}, {"args", args}}.dump()}}.dump(), {}, from);
    }
    void navigateTo(std::string url) {
        std::lock_guard lock(mu);
        source = std::move(url);
    }

    // The answer posted for call `id`, as the page's script decodes it.
    std::optional<json> answerTo(const std::string& id, std::chrono::milliseconds timeout = 20s) {
        std::optional<json> found;
        winui::waitUntil(
            [&] {
                std::lock_guard lock(mu);
                for (const auto& p : posted) {
                    const json m = json::parse(p);
                    if (m.value("id", "") == id) found = json::parse(m["reply"].get<std::string>());
                }
                return found.has_value();
            },
            timeout);
        return found;
    }
    // A picture asked for as the web view's handler asks, on the UI thread:
    // whether its answer came before the call returned, on which thread it
    // came, and what it holds.
    struct Served {
        bool atOnce = false;
        DWORD thread = 0;
        std::optional<std::string> body;
        std::string type;
        std::optional<std::pair<int, int>> preview;  // the full size a preview gave, if one came
    };
    Served picture(const std::string& path) {
        struct State {
            std::atomic<bool> returned{false}, answered{false};
            Served served;
        };
        auto state = std::make_shared<State>();
        EXPECT_TRUE(isPicture(path)) << path;
        ui.run([this, path, state] {
            openPicture(path, [state](PictureAnswer a) {
                state->served.atOnce = !state->returned;
                state->served.thread = GetCurrentThreadId();
                if (a.preview) state->served.preview = std::pair(a.preview->fullWidth, a.preview->fullHeight);
                if (auto& p = a.picture) {
                    std::string bytes(static_cast<size_t>(p->size), '\0');
                    auto n = readAt(p->file, 0, bytes.data(), bytes.size());
                    if (n) state->served.body = bytes.substr(0, *n);
                    state->served.type = p->contentType;
                }
                state->answered = true;
            });
            state->returned = true;
        });
        EXPECT_TRUE(winui::waitUntil([&] { return state->answered.load(); })) << path;
        return state->served;
    }
    size_t postedCount() {
        std::lock_guard lock(mu);
        return posted.size();
    }
    std::vector<std::string> executedScripts() {
        std::lock_guard lock(mu);
        return executed;
    }
    std::vector<std::string> callsMade() {
        std::lock_guard lock(mu);
        return calls;
    }
    void clearCalls() {
        std::lock_guard lock(mu);
        calls.clear();
    }
};

// runWindow on a thread of its own, as the UI thread.
class Session {
public:
    explicit Session(StandInView& view, std::string toolFolder = "lib", std::function<void(ShellContext&)> adjust = {},
                     std::function<void(WindowHooks&)> tune = {})
        : app_(std::move(toolFolder)) {
        hooks_.webView = view.factory();
        hooks_.page = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        hooks_.adjustShellContext = std::move(adjust);
        if (tune) tune(hooks_);
        hooks_.onCreated = [this](HWND window, std::function<void()> close) {
            close_ = std::move(close);
            window_ = window;
        };
        thread_ = std::thread([this] {
            uiThread_ = GetCurrentThreadId();
            status_ = runWindow(app_, hooks_);
            done_ = true;
        });
        winui::waitUntil([&] { return window_.load() != nullptr || done_; });
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        if (!done_ && close_) close_();
        if (thread_.joinable()) thread_.join();
    }

    HWND window() const { return window_; }
    DWORD uiThread() const { return uiThread_; }
    void close() { close_(); }
    // The exit status, once runWindow has returned (within `timeout`).
    std::optional<int> status(std::chrono::milliseconds timeout = 20s) {
        if (!winui::waitUntil([&] { return done_.load(); }, timeout)) return std::nullopt;
        thread_.join();
        return status_;
    }

private:
    App app_;
    WindowHooks hooks_;
    std::function<void()> close_;
    std::atomic<HWND> window_{nullptr};
    std::atomic<DWORD> uiThread_{0};
    std::atomic<bool> done_{false};
    int status_ = -1;
    std::thread thread_;
};

std::string utf8Path(const std::filesystem::path& p) { return winui::utf8(p.wstring()); }

// Closes the next message box titled like the window (of any process) and
// gives its text.
std::future<std::wstring> closeMessageBox() {
    return std::async(std::launch::async, [] {
        HWND box = winui::waitForWindow(kTitle, L"#32770", 30s, winui::kAnyProcess);
        if (!box) return std::wstring(L"(no message box)");
        std::wstring text = winui::controlText(box, winui::kMessageBoxText);
        winui::pressButton(box, IDOK);
        return text;
    });
}

}  // namespace

// ---- showing and closing --------------------------------------------------------

TEST(DesktopWindow, IsShownBeforeItsWebViewIsMadeGivesThePageTheKeysAndClosesCleanly) {
    std::atomic<int> loadedHook{0};
    StandInView view;
    Session s(view, "lib", {}, [&](WindowHooks& h) { h.onShown = [&] { ++loadedHook; }; });
    ASSERT_NE(s.window(), nullptr);
    EXPECT_EQ(winui::textOf(s.window()), kTitle);
    auto script = pageStartScript();
    ASSERT_TRUE(script.has_value());
    ASSERT_TRUE(winui::waitUntil([&] { return view.ui.ready(); }));
    EXPECT_EQ(view.startScript, *script);
    // A web view made in a hidden window stays blank once the window shows.
    EXPECT_TRUE(view.parentVisibleWhenMade);
    EXPECT_EQ(view.callsMade(), std::vector<std::string>{});

    view.load();
    view.load();  // every navigation reports; the first load counts
    EXPECT_TRUE(IsWindowVisible(s.window()));
    EXPECT_EQ(view.callsMade(), std::vector<std::string>{"focus"});
    EXPECT_EQ(loadedHook.load(), 1);

    PostMessageW(s.window(), WM_CLOSE, 0, 0);  // as the user closes it
    EXPECT_EQ(s.status(), 0);
    EXPECT_TRUE(view.closed);
    EXPECT_FALSE(IsWindow(s.window()));
}

TEST(DesktopWindow, TheWebViewFollowsMovesAndTakesTheKeysOnActivation) {
    StandInView view;
    Session s(view);
    view.load();
    view.clearCalls();

    RECT r{};
    GetWindowRect(s.window(), &r);
    SetWindowPos(s.window(), nullptr, r.left + 50, r.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(winui::waitUntil([&] { return !view.callsMade().empty(); }));
    EXPECT_EQ(view.callsMade().back(), "moved");

    view.clearCalls();
    SendMessageW(s.window(), WM_ACTIVATE, WA_ACTIVE, 0);  // as after Alt-Tab
    EXPECT_EQ(view.callsMade(), std::vector<std::string>{"focus"});
}

TEST(DesktopWindow, APageThatNeverLoadsEndsTheProgramWithAMessage) {
    StandInView view;
    auto box = closeMessageBox();
    const auto t0 = std::chrono::steady_clock::now();
    Session s(view, "lib", {}, [](WindowHooks& h) { h.startTimeout = 1s; });
    EXPECT_EQ(s.status(), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(box.get(), L"窗口无法打开：\n\n页面在 1 秒内没有加载完成 (WebView2 没有响应)");
    EXPECT_TRUE(view.closed);
}

TEST(DesktopWindow, APageWhoseProcessEndsIsLoadedAgainAndTheBridgeGoesOn) {
    StandInView view;
    auto box = closeMessageBox();
    Session s(view);
    view.load();
    view.clearCalls();

    view.ui.run([&] { view.events.rendererGone(); });
    EXPECT_EQ(view.callsMade(), std::vector<std::string>{"reload"});
    view.load();
    view.call("r:1", "Nope");  // the reloaded page is answered
    EXPECT_TRUE(view.answerTo("r:1"));

    // A page that takes its process down each time it loads is given up.
    for (int i = 0; i < 4; ++i) view.ui.run([&] { view.events.rendererGone(); });
    EXPECT_EQ(s.status(), 1);
    EXPECT_EQ(box.get(), L"窗口无法打开：\n\n网页进程反复意外退出");
}

// Each case in a process of its own: closing a window requests the stop of
// all work, which lasts for the life of the process (one window per run).
class AWebViewThatFails : public ::testing::TestWithParam<bool> {};

TEST_P(AWebViewThatFails, EndsTheWindowWithItsErrorShown) {
    const bool atStart = GetParam();
    StandInView view;
    if (atStart) view.failToStart = "测试: 视图无法创建";
    auto box = closeMessageBox();
    Session s(view);
    if (!atStart) {
        view.load();
        view.ui.run([&] { view.events.failed("网页进程意外退出"); });
    }
    EXPECT_EQ(s.status(), 1);
    const std::wstring text = box.get();
    EXPECT_NE(text.find(atStart ? L"测试: 视图无法创建" : L"网页进程意外退出"), std::wstring::npos)
        << winui::utf8(text);
}

INSTANTIATE_TEST_SUITE_P(DesktopWindow, AWebViewThatFails, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WhenItCannotBeCreated" : "AfterLoading"; });

// ---- the bridge -----------------------------------------------------------

TEST(DesktopWindow, CallsAreServedOffTheUiThreadAndAnsweredOnIt) {
    std::promise<void> entered;
    std::promise<std::vector<std::string>> release;
    auto released = release.get_future().share();
    std::atomic<DWORD> dialogThread{0};
    StandInView view;
    Session s(view, "lib", [&](ShellContext& ctx) {
        ctx.openFiles = [&, released](const OpenFilesDialog&) -> Result<std::vector<std::string>> {
            dialogThread = GetCurrentThreadId();
            entered.set_value();
            return released.get();
        };
    });
    view.load();
    TempDir dir;

    view.call("t:1", "SelectFiles");
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    // While that call waits, others are answered.
    view.call("t:2", "IsDirectory", json::array({dir.path()}));
    EXPECT_EQ(view.answerTo("t:2"), json({{"value", true}}));
    EXPECT_FALSE(view.answerTo("t:1", 200ms));

    release.set_value({"C:\\照片\\a.jpg"});
    EXPECT_EQ(view.answerTo("t:1"), json({{"value", {"C:\\照片\\a.jpg"}}}));
    EXPECT_NE(dialogThread.load(), s.uiThread());
    EXPECT_EQ(view.postingThreads, std::set<DWORD>{s.uiThread()});
}

TEST(DesktopWindow, OnlyTheAppsOwnPageIsAnswered) {
    std::promise<std::vector<std::string>> release;
    auto released = release.get_future().share();
    std::promise<void> entered;
    StandInView view;
    Session s(view, "lib", [&](ShellContext& ctx) {
        ctx.openFiles = [&, released](const OpenFilesDialog&) -> Result<std::vector<std::string>> {
            entered.set_value();
            return released.get();
        };
    });
    view.load();

    // Nothing here is a call of the app's page; none gets an answer.
    const struct {
        std::string text, from;
    } ignored[] = {
        {json{{"id", "x:1"}, {"call", R"({"method":"GetSettings","args":[]})"}}.dump(), "https://evil.example/"},
        {json{{"id", "x:2"}, {"call", R"({"method":"GetSettings","args":[]})"}}.dump(), "https://app.localhost.evil/"},
        {"not json", kAppUrl},
        {R"(["id","x:3"])", kAppUrl},
        {R"({"id":"x:4"})", kAppUrl},
        {R"({"id":"x:5","call":{"method":"GetSettings"}})", kAppUrl},
    };
    for (const auto& m : ignored) view.deliver(m.text, {}, m.from);
    // A real call after them is answered, also when the method is unknown.
    view.call("x:6", "Nope");
    EXPECT_EQ(view.answerTo("x:6"), json({{"error", "未知的方法: Nope"}}));
    EXPECT_EQ(view.postedCount(), 1u);

    // An answer for a page that has been left is not handed to the new one.
    view.call("x:7", "SelectFiles");
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    view.navigateTo("https://elsewhere.example/");
    release.set_value({"C:\\a.jpg"});
    EXPECT_FALSE(view.answerTo("x:7", 500ms));
}

TEST(DesktopWindow, DroppedFilesBecomeOneDropFilesEvent) {
    StandInView view;
    Session s(view);
    view.load();
    const std::vector<std::string> paths{"C:\\照片\\一.jpg", "C:\\照片\\two.png", "C:\\照片\\子目录"};

    view.deliver(R"({"drop":true})", {}, kAppUrl);                     // nothing dropped
    view.deliver(R"({"drop":true})", paths, "https://evil.example/");  // not our page
    view.deliver(R"({"drop":true})", paths, kAppUrl);
    ASSERT_TRUE(winui::waitUntil([&] { return !view.executedScripts().empty(); }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(view.executedScripts(), std::vector<std::string>{eventScript(kDropFilesEvent, json::array({paths}))});
}

// ---- dialogs ----------------------------------------------------------------

TEST(DesktopWindow, DialogsBelongToTheWindowAndOpenOneAtATime) {
    TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(winui::wide(dir.path()));
    std::ofstream(folder / L"一.jpg") << "x";
    std::filesystem::create_directory(folder / L"输出");
    StandInView view;
    Session s(view);
    view.load();

    view.call("d:1", "SelectFiles");
    HWND files = winui::waitForWindow(L"选择图片文件", L"#32770");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(GetWindow(files, GW_OWNER), s.window());
    view.call("d:2", "SelectDirectory");
    EXPECT_EQ(winui::waitForWindow(L"选择输出目录", L"#32770", 1s), nullptr) << "a second dialog opened at once";

    winui::answerFileDialog(files, (folder / L"一.jpg").wstring());
    EXPECT_EQ(view.answerTo("d:1"), json({{"value", {utf8Path(folder / L"一.jpg")}}}));
    HWND output = winui::waitForWindow(L"选择输出目录", L"#32770");
    ASSERT_NE(output, nullptr);
    winui::answerFileDialog(output, (folder / L"输出").wstring());
    EXPECT_EQ(view.answerTo("d:2"), json({{"value", utf8Path(folder / L"输出")}}));
}

TEST(DesktopWindow, ClosingWithADialogOpenCancelsItAndEnds) {
    StandInView view;
    Session s(view);
    view.load();
    view.call("c:1", "SelectDirectoryFiles");
    HWND dialog = winui::waitForWindow(L"选择包含图片的目录", L"#32770");
    ASSERT_NE(dialog, nullptr);
    s.close();
    EXPECT_EQ(s.status(10s), 0);
    EXPECT_FALSE(IsWindow(dialog));
}

// ---- closing ---------------------------------------------------------------

// The comparison's pictures come from the app's origin by the row's id; a
// close while undo is possible goes to the page first (it warns); the page's
// answer closes.
TEST(DesktopWindow, ComparesByRowIdAndACloseWhileUndoIsPossibleAsksThePageWhichAnswers) {
    TempDir work;
    writeJpeg(work / "photo.jpg", 320, 240, 95);
    const std::string before = readFile(work / "photo.jpg");
    StandInView view;
    Session s(view, GLIMSOR_TOOL_FOLDER);
    view.load();
    view.call("u:1", "SaveSettings", json::array({{{"outputMode", "replace"}}}));
    ASSERT_TRUE(view.answerTo("u:1"));
    view.call("u:2", "CompressFile", json::array({work / "photo.jpg", json::object()}));
    const auto compressed = view.answerTo("u:2");
    ASSERT_TRUE(compressed);
    ASSERT_EQ((*compressed)["value"].value("Undo", ""), "available") << compressed->dump();

    const std::string id = (*compressed)["value"].value("Id", "");
    ASSERT_FALSE(id.empty());
    // Opened off the UI thread, and handed back to it, never from memory.
    const auto original = view.picture("/session-image/" + id + "/original");
    EXPECT_FALSE(original.atOnce);
    EXPECT_EQ(original.thread, s.uiThread());
    EXPECT_EQ(original.body, before);
    EXPECT_EQ(original.type, "image/jpeg");
    EXPECT_EQ(view.picture("/session-image/" + id + "/result").body, readFile(work / "photo.jpg"));
    EXPECT_EQ(view.picture("/session-image/not-a-row/original").body, std::nullopt);
    // Previews of both by the resizer, made on the same worker; none where the
    // box is as large as the photo.
    const auto preview = view.picture("/session-image/" + id + "/result?fit=40x30");
    EXPECT_EQ(preview.thread, s.uiThread());
    EXPECT_EQ(preview.preview, std::pair(320, 240));
    EXPECT_EQ(view.picture("/session-image/" + id + "/original?fit=40x30").preview, std::pair(320, 240));
    const auto none = view.picture("/session-image/" + id + "/result?fit=320x240");
    EXPECT_EQ(none.preview, std::nullopt);
    EXPECT_TRUE(none.body);
    EXPECT_EQ(view.page("session-image/" + id + "/original"), std::nullopt);

    PostMessageW(s.window(), WM_CLOSE, 0, 0);  // as the user closes it
    const std::string asked = eventScript(kCloseRequestedEvent, json::array());
    ASSERT_TRUE(winui::waitUntil([&] {
        const auto scripts = view.executedScripts();
        return std::find(scripts.begin(), scripts.end(), asked) != scripts.end();
    }));
    EXPECT_FALSE(s.status(500ms)) << "closed without asking";
    view.call("u:3", "CloseWindow");
    EXPECT_EQ(s.status(), 0);
}

// The tools in a folder of their own, gifsicle a stand-in that takes its time
// and notes its runs; and a GIF to give it.
struct SlowGifTool {
    SlowGifTool() {
        copyTools(lib.path());
        std::filesystem::copy_file(std::filesystem::path(winui::wide(GLIMSOR_SLOW_TOOL)),
                                   std::filesystem::path(winui::wide(lib / "gifsicle.exe")),
                                   std::filesystem::copy_options::overwrite_existing);
        writeFile(work / "a.gif", original);
    }
    bool started() const { return exists(log) && readFile(log).find("start") != std::string::npos; }

    TempDir lib, work;
    const std::string log = lib / "runs.log";
    const std::string original = "GIF89a and then some bytes of a picture";
};

TEST(DesktopWindow, ClosingMidBatchStopsTheToolLeavesTheFilesAsTheyWereAndTurnsTheWaitingCallAway) {
    SlowGifTool tool;
    auto& [lib, work, log, original] = tool;
    writeFile(work / "b.gif", original);

    StandInView view;
    Session s(view, lib.path());
    view.load();
    // One call running, one waiting for its slot.
    view.call("m:1", "SaveSettings", json::array({{{"outputMode", "replace"}, {"threads", 1}}}));
    ASSERT_TRUE(view.answerTo("m:1"));
    view.call("m:2", "CompressFile", json::array({work / "a.gif", json::object()}));
    view.call("m:3", "CompressFile", json::array({work / "b.gif", json::object()}));
    ASSERT_TRUE(winui::waitUntil([&] { return tool.started(); }));

    const auto t0 = std::chrono::steady_clock::now();
    s.close();
    EXPECT_EQ(s.status(20s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(readFile(work / "a.gif"), original);
    EXPECT_EQ(readFile(work / "b.gif"), original);
    EXPECT_EQ(listTree(work.path()), (std::vector<std::string>{"a.gif", "b.gif"}));
    EXPECT_EQ(readFile(log), "start\n");  // stopped, and the waiting call never started
}

TEST(DesktopWindow, StopFileEndsTheRunningToolTurnsTheWaitingOneAwayAndLeavesBothFilesAsTheyWere) {
    SlowGifTool tool;
    auto& [lib, work, log, original] = tool;
    writeFile(work / "b.gif", original);

    StandInView view;
    Session s(view, lib.path());
    view.load();
    view.call("x:1", "SaveSettings", json::array({{{"outputMode", "replace"}, {"threads", 1}}}));
    ASSERT_TRUE(view.answerTo("x:1"));
    view.call("x:2", "CompressFile", json::array({work / "a.gif", json::object()}));
    view.call("x:3", "CompressFile", json::array({work / "b.gif", json::object()}));
    ASSERT_TRUE(winui::waitUntil([&] { return tool.started(); }));

    const auto t0 = std::chrono::steady_clock::now();
    view.call("x:4", "StopFile", json::array({work / "b.gif"}));
    view.call("x:5", "StopFile", json::array({work / "a.gif"}));
    const json stopped{{"error", kCompressStopped}};
    EXPECT_EQ(view.answerTo("x:3"), stopped);
    EXPECT_EQ(view.answerTo("x:2"), stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(readFile(work / "a.gif"), original);
    EXPECT_EQ(readFile(work / "b.gif"), original);
    EXPECT_EQ(listTree(work.path()), (std::vector<std::string>{"a.gif", "b.gif"}));
    EXPECT_EQ(readFile(log), "start\n");
    // The window goes on as before.
    EXPECT_FALSE(s.status(200ms));
    s.close();
    EXPECT_EQ(s.status(20s), 0);
}

// ---- the end of the session ------------------------------------------------------

namespace {

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The block reason Windows would show for `window`; "" when there is none.
// Wine lacks the call (it ends a process that makes it).
std::wstring blockReason(HWND window) {
    DWORD size = 0;
    if (!ShutdownBlockReasonQuery(window, nullptr, &size) || size == 0) return {};
    std::wstring text(size, L'\0');
    if (!ShutdownBlockReasonQuery(window, text.data(), &size)) return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

}  // namespace

TEST(DesktopWindow, WhileCompressingTheSessionWaitsAndItsEndStopsTheToolAndLeavesTheFileAsItWas) {
    SlowGifTool tool;
    auto& [lib, work, log, original] = tool;

    std::atomic<bool> cleanedUp{false};
    StandInView view;
    Session s(view, lib.path(), {}, [&](WindowHooks& h) { h.onSessionEnd = [&] { cleanedUp = true; }; });
    view.load();
    // Idle: nothing to wait for.
    EXPECT_EQ(SendMessageW(s.window(), WM_QUERYENDSESSION, 0, 0), TRUE);

    view.call("e:1", "SaveSettings", json::array({{{"outputMode", "replace"}, {"threads", 1}}}));
    ASSERT_TRUE(view.answerTo("e:1"));
    view.call("e:2", "CompressFile", json::array({work / "a.gif", json::object()}));
    ASSERT_TRUE(winui::waitUntil([&] { return tool.started(); }));
    if (!underWine()) {
        std::wstring reason;
        view.ui.run([&] { reason = blockReason(s.window()); });  // on the window's thread, as it must be
        EXPECT_EQ(reason, L"正在压缩图片，请等待压缩完成");
    }

    // Asked while compressing, it asks the session's end to wait (Windows
    // lists it with its reason); if the user ends the session anyway,
    // Windows may end the process as soon as the end has been handled.
    EXPECT_EQ(SendMessageW(s.window(), WM_QUERYENDSESSION, 0, 0), FALSE);
    const auto t0 = std::chrono::steady_clock::now();
    SendMessageW(s.window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_TRUE(cleanedUp);
    EXPECT_TRUE(view.closed);
    EXPECT_EQ(readFile(work / "a.gif"), original);
    EXPECT_EQ(listTree(work.path()), std::vector<std::string>{"a.gif"});
    EXPECT_EQ(readFile(log), "start\n");
    EXPECT_EQ(s.status(), 0);
}

// ---- no WebView2 runtime (as under Wine) ------------------------------------------

TEST(RealWebView, WithoutTheRuntimeItSaysWhatIsMissingReturns1AndLeavesNoWebViewFolder) {
    TempDir temp;
    wchar_t oldTmp[MAX_PATH] = L"", oldTemp[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"TMP", oldTmp, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", oldTemp, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", winui::wide(temp.path()).c_str());
    SetEnvironmentVariableW(L"TEMP", winui::wide(temp.path()).c_str());
    // As a killed run leaves its web view's folder, and a name that only looks like one.
    const std::string abandoned = testing_support::makeAbandonedFolder(temp.path(), "glimsor-webview-");
    ASSERT_FALSE(abandoned.empty());
    std::filesystem::create_directories(std::filesystem::path(winui::wide(abandoned + "/data/Default")));
    writeFile(abandoned + "/data/Default/Preferences", "{}");
    writeFile(temp / "glimsor-webview-notes", "kept");

    auto box = closeMessageBox();
    App app("lib");
    const int status = runWindow(app);
    SetEnvironmentVariableW(L"TMP", oldTmp);
    SetEnvironmentVariableW(L"TEMP", oldTemp);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(box.get(), kMissingRuntimeMessage);
    EXPECT_EQ(listTree(temp.path()), std::vector<std::string>{"glimsor-webview-notes"})
        << "the loader's folder, or the abandoned one, was left behind";
}

TEST(RealWebView, TheProgramWithoutArgumentsSaysSoExits1AndLeavesNoFolderBehind) {
    TempDir temp;
    auto box = closeMessageBox();
    const ProgramRun run = runProgram({GLIMSOR_EXECUTABLE}, tempFolderEnv(temp.path()));
    EXPECT_EQ(box.get(), kMissingRuntimeMessage);
    EXPECT_TRUE(run.exitedWith(1)) << run.exitCode;
    EXPECT_NE(run.err.find(std::string("Error: ") + kMissingRuntimeError), std::string::npos) << run.err;
    EXPECT_EQ(listTree(temp.path()), std::vector<std::string>{}) << "tool or loader folder left behind";
}
