// The window's life on Windows: the host window and its web view, the bridge
// (calls served on threads of their own, answered on the UI thread, only for
// the app's own page), drops, dialogs, and a close that stops the work first.
#include <windows.h>
#include <ole2.h>

#include <deque>
#include <future>
#include <string_view>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "desktop/bridge.hpp"
#include "desktop/call_threads.hpp"
#include "desktop/session_images.hpp"
#include "desktop/win32/dialogs.hpp"
#include "desktop/win32/host_window.hpp"
#include "desktop/win32/missing_runtime.hpp"
#include "desktop/win32/page_script.hpp"
#include "desktop/win32/show_in_folder.hpp"
#include "desktop/win32/webview2.hpp"
#include "desktop/win32/window.hpp"
#include "common/strformat.hpp"

namespace glimsor::win {

namespace {

using nlohmann::json;

constexpr UINT kRunMessage = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1;
constexpr const wchar_t* kUiQueueClass = L"GlimsorUiQueue";

constexpr const char* kPageTimedOut = "页面在 %lld 秒内没有加载完成 (WebView2 没有响应)";
constexpr const char* kRendererKeepsFailing = "网页进程反复意外退出";
constexpr int kMaxRendererLosses = 3;
// What Windows shows while the session's end waits for this program.
constexpr const wchar_t* kCompressingReason = L"正在压缩图片，请等待压缩完成";

// Runs closures on the UI thread, posted from any thread. A message-only
// window rather than thread messages, so that they also run inside the modal
// loops of dialogs and of moving or sizing the window.
class UiQueue {
public:
    Status create() {
        static const ATOM atom = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = &UiQueue::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = kUiQueueClass;
            return RegisterClassExW(&wc);
        }();
        if (!atom) return fail("RegisterClassExW failed");
        hwnd_ = CreateWindowExW(0, kUiQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                nullptr);
        if (!hwnd_) return fail("CreateWindowExW failed for the message queue");
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return {};
    }
    UiQueue() = default;
    UiQueue(const UiQueue&) = delete;
    UiQueue& operator=(const UiQueue&) = delete;
    ~UiQueue() {
        if (!hwnd_) return;
        MSG msg;
        while (PeekMessageW(&msg, hwnd_, kRunMessage, kRunMessage, PM_REMOVE))
            delete reinterpret_cast<std::function<void()>*>(msg.lParam);
        KillTimer(hwnd_, kTimerId);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }

    void post(std::function<void()> fn) {
        auto* p = new std::function<void()>(std::move(fn));
        if (!hwnd_ || !PostMessageW(hwnd_, kRunMessage, 0, reinterpret_cast<LPARAM>(p))) delete p;
    }

    // Runs `fn` once, `delay` from now, unless cancelled first (one at a time).
    void after(std::chrono::milliseconds delay, std::function<void()> fn) {
        timed_ = std::move(fn);
        SetTimer(hwnd_, kTimerId, static_cast<UINT>(std::max<long long>(USER_TIMER_MINIMUM, delay.count())), nullptr);
    }
    void cancelTimer() {
        KillTimer(hwnd_, kTimerId);
        timed_ = nullptr;
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_TIMER && wp == kTimerId) {
            auto* self = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            KillTimer(hwnd, kTimerId);
            if (self && self->timed_) std::exchange(self->timed_, nullptr)();
            return 0;
        }
        if (msg != kRunMessage) return DefWindowProcW(hwnd, msg, wp, lp);
        std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
        (*fn)();
        return 0;
    }

    HWND hwnd_ = nullptr;
    std::function<void()> timed_;
};

struct DialogCall {
    FileDialogRequest request;
    std::promise<Result<std::vector<std::string>>> answer;
};

// The Windows side of the window: the host window and its web view, the
// bridge's messages, drops, dialogs and the end of the session. The life
// around them is WindowShell's.
class Win32WindowBackend final : public WindowBackend {
public:
    Win32WindowBackend(App& app, const WindowHooks& hooks, WebViewFactory factory)
        : app_(app), hooks_(hooks), factory_(std::move(factory)), shell_(app, *this, hooks) {
        page_ = hooks.page ? hooks.page : embeddedPage();
    }
    Win32WindowBackend(const Win32WindowBackend&) = delete;
    Win32WindowBackend& operator=(const Win32WindowBackend&) = delete;

    int runShell() { return shell_.run(); }

    Status create(ShellContext& ctx) override;
    void run() override;
    void show() override {
        ui_.cancelTimer();
        // Keys go to the page from the start, not to the frame around it.
        if (view_.focus) view_.focus();
    }
    void post(std::function<void()> fn) override { ui_.post(std::move(fn)); }
    bool pageIsOurs() const override { return view_.source && isAppUrl(view_.source()); }
    void runScript(const std::string& script) override { view_.execute(script); }
    void quit() override {
        // An open dialog returns as cancelled; its modal loop ends first.
        if (openDialog_) openDialog_->Close(HRESULT_FROM_WIN32(ERROR_CANCELLED));
        PostQuitMessage(0);
    }
    void hide() override {
        ui_.cancelTimer();
        if (host_) host_->hide();
    }
    void waitForCalls() override;
    void destroy() override { host_.reset(); }
    void showError(const std::string& text) override {
        // Without a window of our own there is nothing to show it over.
        if (hostMade_) showWindowError(text.c_str());
    }

private:
    WebViewSetup viewSetup(std::string startScript);

    // ---- page and bridge (UI thread)
    void onMessage(const WebMessage& m);
    void onStartTimedOut();
    void onRendererGone();
    void compressionStarted();
    void compressionEnded();

    // ---- dialogs: asked from workers, shown one at a time on the UI thread
    Result<std::vector<std::string>> askDialog(FileDialogRequest request);
    void runDialogs();

    void endSession();

    App& app_;
    const WindowHooks& hooks_;
    WebViewFactory factory_;
    WindowShell shell_;
    AssetLookup page_;

    UiQueue ui_;
    CallThreads calls_{app_, [this](std::function<void()> fn) { ui_.post(std::move(fn)); }};
    std::unique_ptr<HostWindow> host_;
    bool hostMade_ = false;
    WebView view_;
    int compressing_ = 0;     // compressions not yet answered
    int rendererLosses_ = 0;  // since the page last sent a message

    ShellContext::DropHandler dropHandler_;

    std::deque<std::shared_ptr<DialogCall>> dialogQueue_;
    bool dialogOpen_ = false;
    IFileDialog* openDialog_ = nullptr;
};

// ---------------------------------------------------------------------------

Status Win32WindowBackend::create(ShellContext& ctx) {
    if (auto st = ui_.create(); !st) return st;
    auto host = HostWindow::create(HostWindowEvents{
        [this](const RECT& r) {
            if (view_.resize) view_.resize(r);
        },
        [this] { shell_.closeRequested(); },
        [this] {
            if (view_.parentMoved) view_.parentMoved();
        },
        [this] {
            if (view_.focus && !shell_.closing()) view_.focus();
        },
        [this] { endSession(); },
    });
    if (!host) return fail(host.error());
    host_ = std::move(*host);
    hostMade_ = true;

    ctx.openFiles = [this](const OpenFilesDialog& d) {
        return askDialog(FileDialogRequest{false, d.title, d.filterName, d.pattern});
    };
    ctx.chooseFolder = [this](const std::string& title) -> Result<std::string> {
        auto paths = askDialog(FileDialogRequest{true, title, {}, {}});
        if (!paths) return fail(paths.error());
        return paths->empty() ? std::string() : paths->front();
    };
    ctx.onFileDrop = [this](ShellContext::DropHandler h) { dropHandler_ = std::move(h); };
    ctx.showInFolder = [](const std::string& path) { return win::showInExplorer(path); };
    return {};
}

void Win32WindowBackend::run() {
    if (hooks_.onCreated) hooks_.onCreated(host_->hwnd(), [this] { ui_.post([this] { shell_.close(); }); });
    auto script = pageStartScript();
    if (!script) return shell_.fail(script.error().text);
    // Shown before the web view is made, in the page's colour: a web view
    // made and loaded in a hidden window stays blank and ignores the mouse
    // once the window is shown.
    host_->show();
    auto view = factory_(viewSetup(std::move(*script)));
    if (!view) return shell_.fail(view.error().text);
    view_ = std::move(*view);
    if (view_.resize) view_.resize(host_->clientRect());
    ui_.after(hooks_.startTimeout, [this] { onStartTimedOut(); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

WebViewSetup Win32WindowBackend::viewSetup(std::string startScript) {
    WebViewSetup setup;
    setup.parent = host_->hwnd();
    setup.page = page_;
    // The comparison's pictures by row id (session_images.hpp), opened on a
    // thread of their own: a picture on a slow disk or share never holds up
    // the window.
    setup.isPicture = isSessionImagePath;
    setup.openPicture = [this](std::string path, PictureDone done) {
        if (shell_.closing()) return done({});
        auto answer = std::make_shared<PictureAnswer>();
        calls_.run(
            [this, answer, path = std::move(path)] {
                answer->picture = openSessionImage(app_, path);
                const auto box = fitBoxOf(path);
                if (answer->picture && box) answer->preview = decodeFitted(*answer->picture, *box, app_.toolFolder());
            },
            [this, answer, done = std::move(done)] { done(shell_.closing() ? PictureAnswer{} : std::move(*answer)); });
    };
    setup.startScript = std::move(startScript);
    setup.events.message = [this](const WebMessage& m) { onMessage(m); };
    setup.events.loaded = [this] { shell_.pageLoaded(); };
    setup.events.failed = [this](const std::string& text) {
        if (!shell_.closing()) shell_.fail(text);
    };
    setup.events.rendererGone = [this] { onRendererGone(); };
    return setup;
}

// ---- page and bridge ---------------------------------------------------------

void Win32WindowBackend::onMessage(const WebMessage& m) {
    // Only the app's own page may call App or hand over files.
    if (shell_.closing() || !isAppUrl(m.source)) return;
    rendererLosses_ = 0;
    const json msg = json::parse(m.text, nullptr, /*allow_exceptions=*/false);
    if (!msg.is_object()) return;
    if (msg.contains("drop")) {
        if (!m.files.empty() && dropHandler_) dropHandler_(0, 0, m.files);
        return;
    }
    auto id = msg.find("id");
    auto call = msg.find("call");
    if (id == msg.end() || call == msg.end() || !call->is_string()) return;
    const bool compression = callsCompression(call->get_ref<const std::string&>());
    if (compression) compressionStarted();
    calls_.serve(call->get<std::string>(), [this, id = *id, compression](const std::string& reply) {
        if (compression) compressionEnded();
        if (shell_.closing() || !pageIsOurs()) return;
        view_.post(json{{"id", id}, {"reply", reply}}.dump(-1, ' ', false, json::error_handler_t::replace));
    });
}

void Win32WindowBackend::onStartTimedOut() {
    if (shell_.shown() || shell_.closing()) return;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(hooks_.startTimeout).count();
    shell_.fail(strprintf(kPageTimedOut, static_cast<long long>(seconds)));
}

// The view and App live on: the compressions go on and answer the new page.
void Win32WindowBackend::onRendererGone() {
    if (shell_.closing()) return;
    // A page that takes its process down again at once is not loaded for ever.
    if (++rendererLosses_ > kMaxRendererLosses) {
        shell_.fail(kRendererKeepsFailing);
    } else if (view_.reload) {
        view_.reload();
    }
}

// While files are being compressed, Windows is told why the end of the
// session should wait; it shows that to the user, who chooses.
void Win32WindowBackend::compressionStarted() {
    if (++compressing_ == 1 && host_) host_->setShutdownBlockReason(kCompressingReason);
}

void Win32WindowBackend::compressionEnded() {
    if (--compressing_ == 0 && host_) host_->setShutdownBlockReason(nullptr);
}

// ---- dialogs --------------------------------------------------------------

Result<std::vector<std::string>> Win32WindowBackend::askDialog(FileDialogRequest request) {
    auto call = std::make_shared<DialogCall>();
    call->request = std::move(request);
    auto answer = call->answer.get_future();
    ui_.post([this, call] {
        dialogQueue_.push_back(call);
        runDialogs();
    });
    return answer.get();
}

void Win32WindowBackend::runDialogs() {
    // A request made while a dialog is open (its modal loop runs this) waits
    // for the loop below; dialogs never stack.
    if (dialogOpen_) return;
    while (!dialogQueue_.empty()) {
        auto call = dialogQueue_.front();
        dialogQueue_.pop_front();
        if (shell_.closing()) {
            call->answer.set_value(std::vector<std::string>{});
            continue;
        }
        dialogOpen_ = true;
        auto result = showFileDialog(host_->hwnd(), call->request, &openDialog_);
        dialogOpen_ = false;
        call->answer.set_value(std::move(result));
    }
}

// ---- closing ----------------------------------------------------------------

void Win32WindowBackend::waitForCalls() {
    // Calls still hand their answers (and their dialogs) to this thread.
    calls_.waitAll([this] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        runDialogs();
    });
    if (view_.close) view_.close();
    view_ = WebView{};
}

// Windows may end the process as soon as this returns: everything a close
// does happens now (the host window itself stays until then, as this runs
// inside its window procedure).
void Win32WindowBackend::endSession() {
    shell_.close();
    shell_.stopWork();
    if (hooks_.onSessionEnd) hooks_.onSessionEnd();
    // Stopping pumped this thread's messages, the quit among them: the loop
    // that this runs inside must still end.
    PostQuitMessage(0);
}

// Keeps COM (single-threaded, with OLE for drag and drop) for the UI thread.
class OleScope {
public:
    OleScope() : ok_(SUCCEEDED(OleInitialize(nullptr))) {}
    OleScope(const OleScope&) = delete;
    OleScope& operator=(const OleScope&) = delete;
    ~OleScope() {
        if (ok_) OleUninitialize();
    }

private:
    bool ok_;
};

}  // namespace

int runWindow(App& app, const WindowHooks& hooks) {
    OleScope ole;
    if (hooks.webView) {
        Win32WindowBackend window(app, hooks, hooks.webView);
        return window.runShell();
    }
    auto runtime = WebView2Runtime::open();
    if (!runtime) {
        writeWindowError(runtime.error().text);
        showWindowError(runtime.error().text.c_str());
        return 1;
    }
    if (!(*runtime)->installedVersion()) {
        writeWindowError(kMissingRuntimeError);
        showMissingRuntime();
        return 1;
    }
    // At the end of the session the web view's folder goes too, before the
    // caller's own clean-up.
    WindowHooks withRuntime = hooks;
    withRuntime.onSessionEnd = [&runtime, &hooks] {
        runtime->reset();
        if (hooks.onSessionEnd) hooks.onSessionEnd();
    };
    Win32WindowBackend window(app, withRuntime, (*runtime)->factory());
    return window.runShell();
}

}  // namespace glimsor::win
