// The real window on a private X server: sizes, the page from the app origin,
// calls through the bridge, a real drag and drop, refused navigation, and a
// close that stops running compressions and leaves nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/x11_screen.hpp"
#include "desktop/x11_window.hpp"
#include "engine/trailer.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

using namespace testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kTitle = "Glimsor - 图片压缩工具";

// A child process with its standard input and output on pipes.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> extraEnv = {}, bool pipes = true) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (pipes) {
            EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
            EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
            posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        for (auto& e : extraEnv) env.push_back(e);
        std::vector<char*> av, ev;
        for (auto& a : argv) av.push_back(a.data());
        av.push_back(nullptr);
        for (auto& e : env) ev.push_back(e.data());
        ev.push_back(nullptr);
        if (posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (pipes) {
            ::close(in[0]);
            ::close(out[1]);
            in_ = in[1];
            out_ = out[0];
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        closeInput();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    void writeLine(const std::string& line) {
        std::string s = line + "\n";
        ASSERT_EQ(::write(in_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    void closeInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // One line of output, or nullopt when none came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }
    // The wait status, or nullopt if the child is still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                waited_ = true;
                return status;
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
    bool waited_ = false;
};

// One X server for the whole run; every child gets its DISPLAY.
class XServer : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // -noreset: without it the server resets when its last client goes, and a
        // window started during that reset cannot connect.
        const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                              "1280x1024x24", "-nolisten",  "tcp", "-noreset", nullptr};
        ASSERT_EQ(posix_spawnp(&pid_, "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ), 0)
            << "Xvfb is needed for the window tests (Debian package xvfb)";
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        // No accessibility bus to wait for.
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

[[maybe_unused]] auto* const xserver = ::testing::AddGlobalTestEnvironment(new XServer);

// A page that behaves towards drags as the real one does, and records what it saw.
void writeFixturePage(const std::string& dir) {
    ::mkdir(dir.c_str(), 0755);
    writeFile(dir + "/index.html", R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="UTF-8"><title>测试页</title>
<link rel="stylesheet" href="/style.css"></head>
<body><div id="drop-zone">拖放图片到这里</div><script src="/main.js"></script></body></html>
)");
    writeFile(dir + "/style.css", "body { margin: 0; background: rgb(1, 2, 3); }\n#drop-zone { height: 100vh; }\n");
    writeFile(dir + "/main.js", R"(
window.log = { drag: [], drops: [], everLit: false, removedCalled: false, bridgeAtLoad: typeof App.GetSettings };
AppEvents.on('drop-files', (paths) => { log.drops.push(paths); });
AppEvents.on('drop-files', () => { throw new Error('a failing subscriber'); });
const off = AppEvents.on('drop-files', () => { log.removedCalled = true; });
off();
const zone = document.getElementById('drop-zone');
let counter = 0;
const note = (t) => { if (t !== 'dragover' || log.drag[log.drag.length - 1] !== 'dragover') log.drag.push(t); };
const on = (type, fn) => window.addEventListener(type, (e) => { e.preventDefault(); e.stopPropagation(); note(type); fn(e); });
on('dragenter', () => { counter++; zone.classList.add('drag-over'); log.everLit = true; });
on('dragleave', () => { counter--; if (counter <= 0) { counter = 0; zone.classList.remove('drag-over'); } });
on('dragover', () => {});
on('drop', (e) => { counter = 0; zone.classList.remove('drag-over'); log.pageDropFiles = e.dataTransfer.files.length; });
)");
}

// The test executable with the window, driven line by line.
class Window {
public:
    explicit Window(const std::string& pageDir, const std::string& toolFolder, std::vector<std::string> env = {})
        : child_({GLIMSOR_TEST_WINDOW, "--page-dir", pageDir, "--tool-folder", toolFolder}, std::move(env)) {
        auto ready = child_.readLine(60s);
        EXPECT_TRUE(ready && json::parse(*ready) == json({{"ready", true}})) << ready.value_or("(nothing)");
    }
    Child& child() { return child_; }

    json request(json req) {
        req["id"] = ++id_;
        child_.writeLine(req.dump());
        auto line = child_.readLine();
        if (!line) return json{{"ok", false}, {"error", "no answer"}};
        return json::parse(*line);
    }
    // Runs the body of an async function in the page and gives its value.
    json js(const std::string& body) {
        json r = request({{"js", body}});
        EXPECT_TRUE(r.value("ok", false)) << r.dump();
        return r.value("value", json());
    }
    json state() { return request({{"window", true}})["value"]; }
    json resize(int w, int h) { return request({{"resize", {w, h}}})["value"]; }

private:
    Child child_;
    int id_ = 0;
};

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Presses on the drag source, moves over the window in small steps and hovers
// there, without releasing: the xdotool steps a real drag needs.
std::string dragOverWindowCommand() {
    std::ostringstream moves;
    moves << "xdotool mousemove 80 80 sleep 0.2 mousedown 1 sleep 0.1";
    const int toX = 640, toY = 500;
    for (int i = 1; i <= 30; ++i)
        moves << " mousemove " << 80 + (toX - 80) * i / 30 << " " << 80 + (toY - 80) * i / 30 << " sleep 0.03";
    moves << " mousemove " << toX + 1 << " " << toY + 1 << " sleep 0.3";
    return moves.str();
}

// The id of the visible window with this title, waiting for it a while.
std::string findWindow(const std::string& title) {
    for (int i = 0; i < 300; ++i) {
        std::string id = run("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
        if (!id.empty()) return id;
        std::this_thread::sleep_for(100ms);
    }
    return "";
}

// Drags these files from a drag source onto the window and drops them.
void dropOntoWindow(const std::vector<std::string>& paths) {
    std::vector<std::string> argv = {GLIMSOR_DRAG_SOURCE, "20", "20"};
    argv.insert(argv.end(), paths.begin(), paths.end());
    Child source(argv);
    ASSERT_EQ(source.readLine(20s), "ready");
    run(dragOverWindowCommand());
    run("xdotool mouseup 1");
    EXPECT_EQ(source.readLine(20s), "end");
}

// A listing without the originals the open window keeps for undo beside its
// photos (they go when it closes).
std::vector<std::string> withoutKeptOriginals(std::vector<std::string> names) {
    std::erase_if(names, [](const std::string& n) {
        return n.find(".glimsor-undo-") == 0 || n.find("/.glimsor-undo-") != std::string::npos;
    });
    return names;
}

// The real page's rows as [name, status], once `count` rows read "✓ 完成"
// (or what there is after a minute).
json finishedRows(Window& win, size_t count) {
    json rows;
    for (int i = 0; i < 600; ++i) {
        rows = win.js(R"(return [...document.querySelectorAll('#file-items .file-item')].map(r =>
            [r.querySelector('.file-name').title, r.children[4].textContent]);)");
        size_t done = 0;
        for (const auto& r : rows) done += r[1] == "✓ 完成";
        if (rows.size() == count && done == count) break;
        std::this_thread::sleep_for(100ms);
    }
    return rows;
}

// The processes under `pid`, by /proc, as [pid, name].
std::vector<std::pair<pid_t, std::string>> descendantsOf(pid_t pid) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // [pid, its parent]
    std::map<pid_t, std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t self = std::stoi(name);
        parents.emplace_back(self, parent);
        names[self] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    }
    std::vector<std::pair<pid_t, std::string>> out;
    std::set<pid_t> under = {pid};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [self, parent] : parents)
            if (under.contains(parent) && under.insert(self).second) {
                out.emplace_back(self, names[self]);
                grew = true;
            }
    }
    return out;
}

// The resident anonymous mappings of a process that hold at least `bytes`:
// a decoded picture of that size has one of its own.
int residentMappingsOfAtLeast(pid_t pid, size_t bytes) {
    std::istringstream smaps(readFile("/proc/" + std::to_string(pid) + "/smaps"));
    int count = 0;
    bool anonymous = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first, perms, offset, device, inode, name;
        fields >> first;
        if (first.find('-') != std::string::npos && fields >> perms >> offset >> device >> inode) {
            anonymous = !(fields >> name);
        } else if (first == "Rss:") {
            size_t kb = 0;
            fields >> kb;
            count += anonymous && kb * 1024 >= bytes;
        }
    }
    return count;
}

// ---------------------------------------------------------------------------

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new TempDir;
        writeFixturePage(*files_ / "page");
        win_ = new Window(*files_ / "page", GLIMSOR_TOOL_FOLDER);
    }
    static void TearDownTestSuite() {
        delete win_;
        delete files_;
    }
    static TempDir* files_;
    static Window* win_;
};
TempDir* WindowTest::files_ = nullptr;
Window* WindowTest::win_ = nullptr;

TEST_F(WindowTest, OpensCentredWithItsTitleAndSize) {
    json s = win_->state();
    EXPECT_EQ(s["title"], kTitle);
    EXPECT_EQ(s["visible"], true);
    EXPECT_EQ(s["contentWidth"], 490);
    EXPECT_EQ(s["contentHeight"], 800);
    EXPECT_EQ(s["x"], (1280 - 490) / 2);
    EXPECT_EQ(s["y"], (1024 - 800) / 2);
    // The X server agrees, and so does the size hint a window manager reads.
    const std::string id = findWindow(kTitle);
    ASSERT_FALSE(id.empty());
    auto x = describeXWindow(std::stoul(id));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->width, 490);
    EXPECT_EQ(x->height, 800);
    EXPECT_EQ(x->minWidth, 400);
    EXPECT_EQ(x->minHeight, 600);
}

TEST_F(WindowTest, NeverGetsSmallerThan400By600) {
    const std::tuple<int, int, int, int> cases[] = {
        {100, 100, 400, 600}, {300, 900, 400, 900}, {700, 500, 700, 600}, {700, 700, 700, 700}, {490, 800, 490, 800}};
    for (const auto& [w, h, wantW, wantH] : cases) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        json s = win_->resize(w, h);
        EXPECT_EQ(s["contentWidth"], wantW);
        EXPECT_EQ(s["contentHeight"], wantH);
    }
}

TEST_F(WindowTest, ServesThePageFromTheAppOrigin) {
    json page = win_->js(R"(
        const get = async (p) => { const r = await fetch(p); return [r.status, r.headers.get('content-type')]; };
        return { href: location.href, title: document.title, bridgeAtLoad: log.bridgeAtLoad,
                 background: getComputedStyle(document.body).backgroundColor,
                 secure: window.isSecureContext,
                 root: await get('/'), css: await get('/style.css'), missing: await get('/missing.js') };)");
    EXPECT_EQ(page["href"], "app://localhost/");
    EXPECT_EQ(page["title"], "测试页");
    EXPECT_EQ(page["bridgeAtLoad"], "function");  // defined before the page's own script ran
    EXPECT_EQ(page["background"], "rgb(1, 2, 3)");
    EXPECT_EQ(page["secure"], true);
    EXPECT_EQ(page["root"], json({200, "text/html; charset=utf-8"}));
    EXPECT_EQ(page["css"], json({200, "text/css; charset=utf-8"}));
    EXPECT_EQ(page["missing"][0], 404);
}

TEST_F(WindowTest, CallsRoundTripThroughTheBridge) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    writeFile(dir / "a.bmp", "BM");
    ASSERT_TRUE(win_->request({{"dialogs", {{"files", {dir / "photo.jpg"}}, {"folder", dir.path()}}}})["ok"]);

    json r = win_->js("const p = " + json(dir / "photo.jpg").dump() + ", bmp = " + json(dir / "a.bmp").dump() + R"(;
        const settled = (x) => x.then((v) => ({ value: v }), (e) => ({ rejected: e, type: typeof e }));
        const before = await App.GetSettings();
        const saved = await App.SaveSettings({ ...before, threads: 99, unknownKey: 1 });
        const after = await App.GetSettings();
        const [file, dirFiles, isDir, info] = await Promise.all([
            App.SelectFiles(), App.SelectDirectoryFiles(), App.IsDirectory(p), App.GetFileInfo(p)]);
        const result = await App.CompressFile(p, before);
        return { before, saved, threads: after.threads, file, dirFiles, isDir, info, result,
                 marked: await App.IsCompressed(p),
                 refused: await settled(App.CompressFile(bmp, before)),
                 missing: await settled(App.GetFileInfo(p + '.nope')) };)");
    EXPECT_EQ(r["before"], json::parse(R"({"outputMode":"replace","outputDir":"","format":0,"jpegQuality":67,
              "pngQualityMin":10,"pngQualityMax":98,"gifLossy":30,"threads":4,"keepModifiedTime":true,
              "maxSizeKB":0,"minSizeKB":0,"includeCloudFiles":false,"resizeMode":"none","resizeWidth":0,
              "resizeHeight":0,"allowUpscale":false,"dpi":0})"));
    EXPECT_EQ(r["saved"], nullptr);
    EXPECT_EQ(r["threads"], 16);
    EXPECT_EQ(r["file"], json({dir / "photo.jpg"}));
    EXPECT_EQ(r["dirFiles"], (json{{"folder", dir.path()}, {"files", {dir / "photo.jpg"}}}));
    EXPECT_EQ(r["isDir"], false);
    EXPECT_GT(r["info"]["size"].get<int64_t>(), 0);
    EXPECT_EQ(r["result"]["OriginalSize"], r["info"]["size"]);
    EXPECT_LT(r["result"]["CompressedSize"].get<int64_t>(), r["info"]["size"].get<int64_t>());
    EXPECT_GT(r["result"]["Ratio"].get<double>(), 0);
    EXPECT_EQ(r["result"]["OutputPath"], dir / "photo.jpg");
    EXPECT_EQ(r["marked"], true);
    // A failed compression rejects with its explanation, the error's text as its message.
    EXPECT_EQ(r["refused"]["type"], "object");
    EXPECT_EQ(r["refused"]["rejected"]["message"], "不支持的文件格式: .bmp");
    EXPECT_EQ(r["refused"]["rejected"]["Cause"], "不支持的文件格式");
    EXPECT_EQ(r["refused"]["rejected"]["Detail"], "不支持的文件格式: .bmp");
    EXPECT_EQ(r["missing"]["type"], "string");

    // An empty folder scan reaches the page as null, not as an empty array.
    TempDir empty;
    win_->request({{"dialogs", {{"folder", empty.path()}}}});
    EXPECT_EQ(win_->js("return await App.SelectDirectoryFiles();"), nullptr);
    win_->js("await App.SaveSettings(" + r["before"].dump() + ");");
}

TEST_F(WindowTest, ADropOfFilesAndAFolderBecomesOneEventWithTheirPaths) {
    TempDir dir;
    ::mkdir((dir / "一个 文件夹").c_str(), 0755);
    writeJpeg(dir / "a photo.jpg", 40, 30);
    writePng(dir / "图片.PNG", 40, 30, false);
    const std::vector<std::string> paths = {dir / "a photo.jpg", dir / "图片.PNG", dir / "一个 文件夹"};

    // Two drops in a row: the second must work as well as the first.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::string> argv = {GLIMSOR_DRAG_SOURCE, "20", "20"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        Child source(argv);
        ASSERT_EQ(source.readLine(20s), "ready");

        run(dragOverWindowCommand());
        json hovering = win_->js("return document.getElementById('drop-zone').classList.contains('drag-over');");
        run("xdotool mouseup 1");
        EXPECT_EQ(source.readLine(20s), "end");
        EXPECT_EQ(hovering, true);  // the page saw the drag while files hovered over it

        json seen;
        for (int i = 0; i < 100; ++i) {
            seen = win_->js(R"(return { log, href: location.href,
                lit: document.getElementById('drop-zone').classList.contains('drag-over') };)");
            if (seen["log"]["drops"].size() >= static_cast<size_t>(round)) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(seen["log"]["drops"].size(), static_cast<size_t>(round)) << seen.dump();
        EXPECT_EQ(seen["log"]["drops"][round - 1], json(paths));
        EXPECT_EQ(seen["log"]["everLit"], true);
        EXPECT_EQ(seen["lit"], false);  // the page was told the drag left
        EXPECT_EQ(seen["log"]["removedCalled"], false);
        EXPECT_EQ(seen["href"], "app://localhost/");
    }
}

TEST_F(WindowTest, NavigationAwayIsRefused) {
    TempDir dir;
    writeFile(dir / "elsewhere.html", "<title>elsewhere</title>");
    const std::string fileUri = "file://" + dir / "elsewhere.html";
    json r = win_->js(R"(
        const wait = (ms) => new Promise((ok) => setTimeout(ok, ms));
        const hrefs = [];
        for (const target of [)" +
                      json(fileUri).dump() + R"(, 'http://127.0.0.1:9/', 'about:blank']) {
            location.href = target;
            await wait(300);
            hrefs.push(location.href);
        }
        const popup = window.open('app://localhost/');
        return { hrefs, popup: popup === null, title: document.title, bridge: typeof App.GetSettings };)");
    EXPECT_EQ(r["hrefs"], json({"app://localhost/", "app://localhost/", "app://localhost/"}));
    EXPECT_EQ(r["popup"], true);
    EXPECT_EQ(r["title"], "测试页");
    EXPECT_EQ(win_->state()["uri"], "app://localhost/");
}

// ---- closing --------------------------------------------------------------

// A stand-in GIF tool that starts and then takes far longer than any test waits.
struct SlowToolset {
    TempDir lib;
    std::string log = lib / "runs.log";
    SlowToolset() {
        copyTools(lib.path());
        writeScript(lib / "gifsicle",
                    "echo start >> '" + log + "'\nhead -c 8 \"$5\" > \"$4\"\nsleep 60\necho end >> '" + log + "'");
    }
    bool started() const { return readFile(log).find("start") != std::string::npos; }
};

TEST(WindowClose, RunningCompressionsAreStoppedBeforeExitAndTheFilesLeftAsTheyWere) {
    TempDir files;
    writeFixturePage(files / "page");
    const std::string original = "GIF89a and then some bytes of a picture";

    // 0: closed as the user closes it; otherwise the signal that arrives.
    for (int sig : {0, SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        SlowToolset tools;
        TempDir work;
        writeFile(work / "a.gif", original);
        writeFile(work / "b.gif", original);
        Window win(files / "page", tools.lib.path());
        // One call running, one waiting for its slot.
        win.js(
            "await App.SaveSettings({ outputMode: 'replace', threads: 1 });"
            "App.CompressFile(" +
            json(work / "a.gif").dump() + ", {}); App.CompressFile(" + json(work / "b.gif").dump() + ", {});");
        for (int i = 0; i < 200 && !tools.started(); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(tools.started());

        const auto t0 = std::chrono::steady_clock::now();
        if (sig == 0)
            win.request({{"close", true}});
        else
            ::kill(win.child().pid(), sig);
        auto status = win.child().wait(20s);
        ASSERT_TRUE(status);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        // Ended by the signal that arrived, after cleaning up, as the command line does.
        const bool asExpected = sig == 0 ? WIFEXITED(*status) && WEXITSTATUS(*status) == 0
                                         : WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
        EXPECT_TRUE(asExpected) << *status;

        EXPECT_EQ(readFile(work / "a.gif"), original);
        EXPECT_EQ(readFile(work / "b.gif"), original);
        EXPECT_EQ(listTree(work.path()), (std::vector<std::string>{"a.gif", "b.gif"}));
        EXPECT_EQ(readFile(tools.log), "start\n");  // the waiting call never started
    }
}

TEST(WindowClose, TheProgramLeavesNoToolFolderBehind) {
    TempDir tmp;
    Child glimsor({GLIMSOR_EXECUTABLE}, {"TMPDIR=" + tmp.path()}, /*pipes=*/false);
    // Wait for the window, then close it as a window manager would.
    const std::string id = findWindow(kTitle);
    ASSERT_FALSE(id.empty()) << "the window did not appear";
    EXPECT_EQ(listTree(tmp.path()).empty(), false);  // the unpacked tools are there meanwhile
    ASSERT_TRUE(sendDeleteWindow(std::stoul(id)));
    auto status = glimsor.wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{});
}

TEST(WindowClose, WithoutADisplayItSaysSoAndStillCleansUp) {
    TempDir tmp;
    const std::string out = run("env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR='" + tmp.path() +
                                "' '" GLIMSOR_EXECUTABLE "' 2>&1; echo \"status=$?\"");
    EXPECT_NE(out.find("Error: "), std::string::npos) << out;
    EXPECT_NE(out.find("status=1"), std::string::npos) << out;
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{});
}

// The tools cannot be unpacked (no temporary folder, no fallback): the
// program says so and ends; a window that could compress nothing never opens.
TEST(WindowClose, ToolsThatCannotBeUnpackedEndTheProgramBeforeAnyWindow) {
    TempDir tmp;
    const std::string out =
        run("env -u XDG_RUNTIME_DIR TMPDIR='" + tmp.path() +
            "/missing' XDG_CACHE_HOME=/dev/null/cache timeout 20 '" GLIMSOR_EXECUTABLE "' 2>&1; echo \"status=$?\"");
    EXPECT_NE(out.find("提取压缩工具失败: "), std::string::npos) << out;
    EXPECT_NE(out.find("status=1\n"), std::string::npos) << out;
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{});
}

}  // namespace

// The real page, backend and tools: images dragged onto the window are queued,
// compressed and shown as done, and the files on disk are compressed and marked.
TEST(PageEndToEnd, DroppedImagesAreCompressedAndShownDone) {
    TempDir dir;
    writeJpeg(dir / "照片 one.jpg", 320, 240);
    writePng(dir / "screen.png", 200, 150, true);
    writeGif(dir / "moving.gif", 80, 60, 3);
    const std::vector<std::string> paths = {dir / "照片 one.jpg", dir / "screen.png", dir / "moving.gif"};
    std::vector<std::string> before;
    for (const auto& p : paths) before.push_back(readFile(p));

    Window win(GLIMSOR_PAGE_DIR, GLIMSOR_TOOL_FOLDER);
    const std::string shots = GLIMSOR_ARTIFACTS_DIR;
    std::filesystem::create_directories(shots);
    // The first paint can come a moment after the load under a busy X server.
    win.js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(win.request({{"screenshot", shots + "/window-at-load.png"}}).value("ok", false), true);

    dropOntoWindow(paths);
    const json rows = finishedRows(win, paths.size());
    ASSERT_EQ(rows.size(), paths.size()) << rows.dump();
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(rows[i][1], "✓ 完成") << rows.dump();
        EXPECT_TRUE(glimsor::IsCompressed(paths[i])) << paths[i];
        EXPECT_LT(readFile(paths[i]).size(), before[i].size()) << paths[i];
    }
    EXPECT_EQ(
        win.js("return document.getElementById('status-text').textContent;").get<std::string>().rfind("完成 3/3", 0),
        0u);
    EXPECT_EQ(win.request({{"screenshot", shots + "/window-after-batch.png"}}).value("ok", false), true);
    EXPECT_EQ(withoutKeptOriginals(listTree(dir.path())),
              (std::vector<std::string>{"moving.gif", "screen.png", "照片 one.jpg"}));
}

// Undo and compare through the real window: the pictures of a row come from
// the app's origin by its id and nothing else does; closing while a file can
// still go back asks first, and after the close nothing kept is left.
TEST(PageEndToEnd, ComparePicturesByIdAndACloseThatAsksFirst) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    writeFile(dir / "other.jpg", readFile(dir / "photo.jpg"));
    const std::string original = readFile(dir / "photo.jpg");
    Window win(GLIMSOR_PAGE_DIR, GLIMSOR_TOOL_FOLDER);
    json r = win.js("const p = " + json(dir / "photo.jpg").dump() + R"(;
        const result = await App.CompressFile(p, await App.GetSettings());
        const get = async (u) => { const x = await fetch(u); return [x.status, x.headers.get('content-type'),
                                                                    (await x.arrayBuffer()).byteLength]; };
        const preview = async (u) => {
            const x = await fetch(u);
            const b = x.status === 200 ? await createImageBitmap(await x.blob()) : null;
            return [x.status, x.headers.get('content-type'), x.headers.get('x-picture-size'),
                    b ? b.width + 'x' + b.height : null]; };
        const base = '/session-image/' + result.Id + '/';
        return { result, original: await get(base + 'original'), compressed: await get(base + 'result'),
                 others: [await get(base + '../../photo.jpg'), await get('/session-image/' + '0'.repeat(32) + '/original'),
                          await get(base + 'original/..%2F..%2Fother.jpg'), await get('/session-image/' + p)],
                 previews: [await preview(base + 'result?fit=40x30'), await preview(base + 'original?fit=40x30'),
                            await preview(base + 'result?fit=320x240')] };)");
    EXPECT_EQ(r["result"]["Undo"], "available");
    EXPECT_EQ(r["original"], json({200, "image/jpeg", original.size()}));
    EXPECT_EQ(r["compressed"], json({200, "image/jpeg", readFile(dir / "photo.jpg").size()}));
    for (const auto& other : r["others"]) EXPECT_EQ(other[0], 404) << r.dump();
    // Previews by the resizer, made off the UI thread, with the full size; none
    // where the box is as large as the photo.
    const json preview = {200, "image/png", "320x240", "40x30"};
    EXPECT_EQ(r["previews"], json({preview, preview, {204, "text/plain; charset=utf-8", nullptr, nullptr}}))
        << r.dump();

    const std::string id = findWindow(kTitle);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sendDeleteWindow(std::stoul(id)));
    json asked;
    for (int i = 0; i < 100; ++i) {
        asked = win.js("return !document.getElementById('close-modal').classList.contains('hidden');");
        if (asked == true) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(asked, true);
    EXPECT_FALSE(win.child().wait(500ms));  // still open
    win.request({{"js", "document.getElementById('btn-close-anyway').click(); return true;"}});
    auto status = win.child().wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"other.jpg", "photo.jpg"}));
    EXPECT_TRUE(glimsor::IsCompressed(dir / "photo.jpg"));
}

// A comparison seen at fit and closed leaves none of its decoded pictures in
// the web process: WebKit keeps buffers of a picture's full size for the
// thread that decoded or scaled it, so the page's own thread never does.
TEST(PageEndToEnd, ClosingTheComparisonAtFitLeavesNoDecodedPictureBehind) {
    TempDir dir;
    const int width = 4000, height = 3000;
    writeJpeg(dir / "photo.jpg", width, height, 95);
    Window win(GLIMSOR_PAGE_DIR, GLIMSOR_TOOL_FOLDER);
    // A stage wider than a quarter of the photo: no preview, the fit bitmaps are made from the full pictures.
    win.resize(1280, 800);
    ASSERT_TRUE(win.request({{"dialogs", {{"files", {dir / "photo.jpg"}}}}})["ok"]);
    win.js("document.getElementById('drop-zone').click(); return true;");
    ASSERT_EQ(finishedRows(win, 1).size(), 1u);
    pid_t web = -1;
    for (const auto& [pid, name] : descendantsOf(win.child().pid()))
        if (name.starts_with("WebKitWebProces")) web = pid;
    ASSERT_GT(web, 0);
    const size_t picture = size_t(width) * height * 4;
    EXPECT_EQ(residentMappingsOfAtLeast(web, picture), 0);

    const json shown = win.js(R"(
        const view = () => document.getElementById('compare-view');
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        document.querySelector('#file-items .file-item .file-name').click();
        while (!(view() && view().dataset.state)) await new Promise((r) => setTimeout(r, 20));
        const state = view().dataset.state;
        await frame();
        document.getElementById('cmp-close').click();
        await frame();
        return [state, !!view()];)");
    EXPECT_EQ(shown, json({"ready", false}));
    int left = 0;
    for (int i = 0; i < 50 && (left = residentMappingsOfAtLeast(web, picture)) > 0; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(left, 0);
}

// Names that are not UTF-8 (GBK from an old archive, a stray byte) work from
// the window: dropped, or found in a picked folder, the files are compressed in
// place, and the rows show readable names.
TEST(PageEndToEnd, NamesThatAreNotUtf8AreCompressedWhenDroppedOrPicked) {
    TempDir dir;
    const std::string gbk = "\xd5\xd5\xc6\xac.jpg";  // 照片.jpg
    const std::string stray = "bad\xff.png";
    std::vector<std::string> paths;
    for (const char* sub : {"drop", "pick"}) {
        ::mkdir((dir / sub).c_str(), 0755);
        writeJpeg(dir / sub + "/" + gbk, 320, 240);
        writePng(dir / sub + "/" + stray, 200, 150, true);
        paths.push_back(dir / sub + "/" + gbk);
        paths.push_back(dir / sub + "/" + stray);
    }
    std::vector<std::string> before;
    for (const auto& p : paths) before.push_back(readFile(p));

    Window win(GLIMSOR_PAGE_DIR, GLIMSOR_TOOL_FOLDER);
    dropOntoWindow({paths[0], paths[1]});
    EXPECT_EQ(finishedRows(win, 2).size(), 2u);
    ASSERT_TRUE(win.request({{"dialogs", {{"folder", dir / "pick"}}}})["ok"]);
    win.js("document.getElementById('btn-dir').click(); return true;");

    // The folder is walked in byte order; its rows name it first.
    const json rows = finishedRows(win, 4);
    EXPECT_EQ(rows, json::parse(R"([["照片.jpg", "✓ 完成"], ["bad\uFFFD.png", "✓ 完成"],
                                    ["pick/bad\uFFFD.png", "✓ 完成"], ["pick/照片.jpg", "✓ 完成"]])"));
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(glimsor::IsCompressed(paths[i])) << i;
        EXPECT_LT(readFile(paths[i]).size(), before[i].size()) << i;
    }
    EXPECT_EQ(withoutKeptOriginals(listTree(dir.path())).size(), 6u)
        << "two folders, four files: no work file left beside them";
}

// A cold start of the program: the window never shows a blank white frame, but
// the page's background until the page has painted (the dark one on a dark
// desktop). Prints the time from the start to the first painted frame, and
// keeps that frame and one of the loaded page.
static void checkFirstPaint(const std::vector<std::string>& env, uint32_t background, const std::string& name,
                            bool dark) {
    TempDir tmp;
    XScreenWatch screen;
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    std::vector<std::string> childEnv{"TMPDIR=" + tmp.path()};
    childEnv.insert(childEnv.end(), env.begin(), env.end());
    Child glimsor({GLIMSOR_EXECUTABLE}, childEnv, /*pipes=*/false);

    std::optional<unsigned long> id;
    while (!id && since() < 60s) {
        id = screen.findMapped(kTitle);
        if (!id) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(id) << "the window did not appear";
    const auto shown = since();

    std::set<uint32_t> blank;  // the colours of frames with nothing drawn on them
    std::optional<XFrame> painted;
    while (!painted && since() < 60s) {
        std::optional<XFrame> frame = screen.capture(*id);
        if (!frame) continue;
        if (auto colour = frame->uniformColour())
            blank.insert(*colour);
        else
            painted = std::move(frame);
    }
    const auto firstPaint = since();
    ASSERT_TRUE(painted) << "the page never painted";
    for (uint32_t colour : blank) EXPECT_EQ(colour, background) << std::hex << "a blank frame of " << colour;
    std::printf("%s: start to window shown: %lld ms; start to first paint: %lld ms\n", name.c_str(),
                static_cast<long long>(shown.count()), static_cast<long long>(firstPaint.count()));
    ::testing::Test::RecordProperty("start_to_first_paint_ms", static_cast<int>(firstPaint.count()));
    std::filesystem::create_directories(GLIMSOR_ARTIFACTS_DIR);
    EXPECT_TRUE(savePng(*painted, GLIMSOR_ARTIFACTS_DIR "/" + name + ".png"));

    // Every frame from the first paint on is in the chosen colours: most of
    // the window is the page's background or its cards.
    std::this_thread::sleep_for(1s);
    std::optional<XFrame> loaded = screen.capture(*id);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(savePng(*loaded, GLIMSOR_ARTIFACTS_DIR "/" + name + "-loaded.png"));
    for (const XFrame* frame : {&*painted, &*loaded}) {
        size_t darkPixels = 0;
        for (uint32_t px : frame->pixels)
            if (((px >> 16) & 0xFF) < 0x40 && ((px >> 8) & 0xFF) < 0x40 && (px & 0xFF) < 0x40) ++darkPixels;
        const double share = static_cast<double>(darkPixels) / static_cast<double>(frame->pixels.size());
        if (dark)
            EXPECT_GT(share, 0.8) << name;
        else
            EXPECT_LT(share, 0.2) << name;
    }

    ASSERT_TRUE(sendDeleteWindow(*id));
    auto status = glimsor.wait(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(WindowFirstPaint, ThePageBackgroundShowsUntilThePageHasPainted) {
    checkFirstPaint({}, 0xF7F7F8u, "first-paint", false);
}

// A dark desktop, said the ways GTK hears it: the first frame is already dark,
// and so is the page (WebKitGTK answers prefers-color-scheme from GTK).
TEST(WindowFirstPaint, ADarkDesktopGetsADarkWindowFromTheFirstFrame) {
    checkFirstPaint({"GTK_THEME=Adwaita:dark"}, 0x17171Au, "first-paint-dark", true);
}
