/*
 * Shows the app's page in a WebView2 control whose loader DLL is unpacked from the executable.
 * Opening the runtime writes and loads that DLL; its factory then makes views. A view starts
 * through a chain of callbacks: environment, controller, settings and event handlers, start
 * script, and finally the navigation. The runtime, its factory and its views share one State,
 * while a view's `closed` flag stops callbacks that arrive late. Views have to be closed before
 * the runtime is destroyed, because its destructor pumps messages until the browser reports its
 * exit or a time limit passes, and then unloads the DLL and removes the folder.
 */
#include "desktop/win32/webview2.hpp"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WebView2.h"
#include "desktop/win32/com_handler.hpp"
#include "desktop/win32/host_window.hpp"
#include "desktop/win32/resource_requests.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"
#include "toolset/embedded_files.hpp"

namespace glimsor::win {

namespace {

// Where the executable stores the loader and its licence, and their names
// in the private folder (in the system's temporary folder) they go to.
constexpr const char* kStoredLoader = "webview2/WebView2Loader.dll";
constexpr const char* kStoredLicence = "webview2/LICENSE.txt";
constexpr const char* kLoaderName = "WebView2Loader.dll";
constexpr const char* kLicenceName = "WebView2Loader-LICENSE.txt";
// Also the prefix that open() sweeps by: after a change, folders left under the old prefix would
// no longer be found.
constexpr const char* kFolderPrefix = "glimsor-webview-";
// How long closing waits for the browser processes to let go of the folder
// (they end within moments of the view's close; this bounds a hung one).
constexpr DWORD kBrowserExitWaitMs = 5000;

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Appends the code in hex and, if errorText knows the code, its words: E_FAIL gives "what
// (0x80004005: ...)", or "what (0x80004005)" without them. The hex form needs ten characters and a
// terminator, which fits the buffer.
std::string hresultText(const char* what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = std::string(what) + " (" + code;
    const std::string system = errorText(static_cast<DWORD>(hr));
    if (!system.empty()) text += ": " + system;
    return text + ")";
}

// Takes a string the web view allocated (CoTaskMemAlloc) and frees it.
std::string takeString(LPWSTR s) {
    // Null gives an empty string, so callers can pass an out pointer that they set to null and a
    // failed call left alone.
    if (!s) return {};
    std::string out = toUtf8(s);
    CoTaskMemFree(s);
    return out;
}

// Copies one embedded file into the private folder. The entry is created relative to the folder's
// open handle, not by a path looked up again.
Status writeStored(const PrivateFolder& folder, const char* stored, const std::string& name) {
    const EmbeddedFile* f = findEmbedded(stored);
    if (!f) return fail(std::string(stored) + " is not stored in this executable");
    auto out = createEntry(folder.handle(), name, 0644);
    if (!out) return fail(out.error());
    if (auto w = writeAll(*out, f->data.data(), f->data.size()); !w) return fail(w.error());
    // The result of closing counts too: a write error may surface only then.
    return closeFile(*out);
}

}  // namespace

// Shared by the runtime and its views: what must outlive either.
struct WebView2Runtime::State {
    PrivateFolder folder;  // the loader, its licence and the web view's user data
    // A raw handle, freed in the runtime's destructor. The two function pointers below lead into
    // this DLL and are unusable once it is unloaded.
    HMODULE loader = nullptr;
    CreateEnvironmentFn createEnvironment = nullptr;
    GetVersionFn getVersion = nullptr;
    // Kept after the views have closed: only an environment still held
    // reports that its browser processes have ended and let go of the folder.
    ComPtr<ICoreWebView2Environment> env;
    int openViews = 0;
    // watchBrowserExit() clears this and the exit event sets it again. Where the environment
    // cannot report exits it stays true, and the destructor does not wait.
    bool browserExited = true;  // no browser started yet
};

namespace {

// One web view and everything registered on it; lives until closed.
struct View : std::enable_shared_from_this<View> {
    std::shared_ptr<WebView2Runtime::State> runtime;
    WebViewSetup setup;
    // The latest size from the window, kept here because a resize can come before there is a
    // controller; show() applies it.
    RECT bounds{};
    // Set by close() and not cleared again. Callbacks already under way when the view closes find
    // it set and stop.
    bool closed = false;
    // Null until the controller's callback has run, and again after close(); the same holds for
    // `core`. Code that can run at other times has to check.
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> core;

    // For failures that come up in callbacks. An immediate failure of start() is returned instead,
    // so that the factory can pass it to its caller.
    void report(const std::string& text) {
        if (!closed && setup.events.failed) setup.events.failed(text);
    }

    // Returns as soon as the environment has been asked for, so success means no more than an
    // accepted request. The rest runs in callbacks from this thread's message loop. They hold the
    // view through `self`, which keeps it alive until they have run.
    Status start() {
        auto self = shared_from_this();
        auto onEnvironment =
            makeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                [self](HRESULT hr, ICoreWebView2Environment* e) -> HRESULT {
                    if (self->closed) return S_OK;
                    // A null environment counts as a failure even with a success code, since the
                    // next steps call through it.
                    if (FAILED(hr) || !e) {
                        self->report(hresultText("无法启动 WebView2", hr));
                        return S_OK;
                    }
                    // Has to be stored before the next call, which reads it from the state;
                    // serve() also takes it from there.
                    self->runtime->env = ComPtr<ICoreWebView2Environment>::share(e);
                    // Registered before the controller is asked for, so that an exit at any point
                    // after that is noticed.
                    self->watchBrowserExit();
                    auto onController = makeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                                    ICoreWebView2Controller*>(
                        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        [self](HRESULT hr2, ICoreWebView2Controller* c) -> HRESULT {
                            if (self->closed) {
                                // The view was closed while its controller was being made, so
                                // close() had none to shut down. Left open, this one would keep
                                // the browser running and the folder in use.
                                if (c) c->Close();
                                return S_OK;
                            }
                            if (FAILED(hr2) || !c) {
                                self->report(hresultText("无法创建 WebView2 视图", hr2));
                                return S_OK;
                            }
                            self->controller = ComPtr<ICoreWebView2Controller>::share(c);
                            self->configure();
                            return S_OK;
                        });
                    const HRESULT r = e->CreateCoreWebView2Controller(self->setup.parent, onController.get());
                    // The factory's caller can no longer be given this error as a return value, so
                    // it goes through report().
                    if (FAILED(r)) self->report(hresultText("无法创建 WebView2 视图", r));
                    return S_OK;
                });
        // The browser's profile lies inside the private folder, so removing that folder at the end
        // takes the profile with it.
        const std::wstring data = toWide(runtime->folder.path() + "\\data");
        // The first null selects the installed runtime instead of a browser folder of the
        // program's own; the second keeps the default options.
        const HRESULT hr = runtime->createEnvironment(nullptr, data.c_str(), nullptr, onEnvironment.get());
        if (FAILED(hr)) return glimsor::fail(hresultText("无法启动 WebView2", hr));
        return {};
    }

    // Arranges for the destructor to learn when the browser has ended. A runtime without this
    // interface returns early and leaves browserExited true, so closing does not wait for a report
    // that cannot come.
    void watchBrowserExit() {
        auto env5 = runtime->env.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
        if (!env5) return;
        runtime->browserExited = false;
        // Weak: the environment holds the handler, and the state holds the environment.
        std::weak_ptr<WebView2Runtime::State> state = runtime;
        auto handler = makeHandler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
                                   ICoreWebView2BrowserProcessExitedEventArgs*>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [state](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                if (auto s = state.lock()) s->browserExited = true;
                return S_OK;
            });
        // The token is not kept, as the handler is meant to stay registered for as long as the
        // environment lives.
        EventRegistrationToken token{};
        env5->add_BrowserProcessExited(handler.get(), &token);
    }

    // Runs once the controller exists. The order matters: settings take effect at the next
    // navigation, and the handlers must be there to serve the page's first request, so the step
    // that leads to the navigation comes last.
    void configure() {
        controller->get_CoreWebView2(core.put());
        if (!core) {
            report("无法创建 WebView2 视图");
            return;
        }
        applySettings();
        servePageFiles();
        keepToAppOrigin();
        forwardPageEvents();
        show();
        addStartScriptThenNavigate();
    }

    // Turns off what would make the window behave like a browser. Later settings sit on newer
    // interfaces; where the installed runtime lacks one, its default stays.
    void applySettings() {
        ComPtr<ICoreWebView2Settings> settings;
        core->get_Settings(settings.put());
        if (settings) {
            settings->put_AreDefaultContextMenusEnabled(FALSE);
            settings->put_AreDevToolsEnabled(FALSE);
            settings->put_IsStatusBarEnabled(FALSE);
            settings->put_IsZoomControlEnabled(FALSE);
            // The bridge depends on this: without it receive() gets nothing from the page.
            settings->put_IsWebMessageEnabled(TRUE);
            settings->put_AreHostObjectsAllowed(FALSE);
            // Otherwise keys such as F5 or Ctrl+P would reload or print the page.
            if (auto s3 = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
                s3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
            if (auto s4 = settings.as<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
                s4->put_IsPasswordAutosaveEnabled(FALSE);
                s4->put_IsGeneralAutofillEnabled(FALSE);
            }
            // Separate from the zoom control switched off above, which covers Ctrl with the wheel
            // or the plus and minus keys: pinching still zooms.
            if (auto s5 = settings.as<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
                s5->put_IsPinchZoomEnabled(TRUE);
        }
    }

    // The page's files, from the executable, at the app's origin.
    void servePageFiles() {
        auto self = shared_from_this();
        EventRegistrationToken token{};
        const std::wstring filter = toWide(std::string(kAppOrigin) + "/*");
        // The event below is raised just for addresses that match a filter; this one takes in
        // whatever lies under the app's origin, whatever kind of resource it is.
        core->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        // The temporary handler goes at the end of this statement. The web view keeps its own
        // reference to it, and through `self` the handler keeps the view.
        core->add_WebResourceRequested(
            makeHandler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                        ICoreWebView2WebResourceRequestedEventArgs*>(
                IID_ICoreWebView2WebResourceRequestedEventHandler,
                [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                    self->serve(args);
                    return S_OK;
                })
                .get(),
            &token);
    }

    // Only the app's own origin, in the one window.
    void keepToAppOrigin() {
        EventRegistrationToken token{};
        // Refuses when in doubt: an address that cannot be read is cancelled just like a foreign
        // one. It captures nothing, so the same lambda serves the window's navigations and those
        // of frames.
        auto refuseForeign = [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri)) || !isAppUrl(takeString(uri))) args->put_Cancel(TRUE);
            return S_OK;
        };
        core->add_NavigationStarting(makeHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                                 ICoreWebView2NavigationStartingEventArgs*>(
                                         IID_ICoreWebView2NavigationStartingEventHandler, refuseForeign)
                                         .get(),
                                     &token);
        // Frames raise an event of their own; without this handler an iframe could still load
        // another origin.
        core->add_FrameNavigationStarting(makeHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                                      ICoreWebView2NavigationStartingEventArgs*>(
                                              IID_ICoreWebView2NavigationStartingEventHandler, refuseForeign)
                                              .get(),
                                          &token);
        core->add_NewWindowRequested(makeHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                                 ICoreWebView2NewWindowRequestedEventArgs*>(
                                         IID_ICoreWebView2NewWindowRequestedEventHandler,
                                         [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                                             // Handled without a new view: no window opens, window.open gives null.
                                             args->put_Handled(TRUE);
                                             return S_OK;
                                         })
                                         .get(),
                                     &token);
    }

    // The page's messages, its load and the view's process failures.
    void forwardPageEvents() {
        auto self = shared_from_this();
        EventRegistrationToken token{};
        core->add_WebMessageReceived(
            makeHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                        ICoreWebView2WebMessageReceivedEventArgs*>(
                IID_ICoreWebView2WebMessageReceivedEventHandler,
                [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                    self->receive(args);
                    return S_OK;
                })
                .get(),
            &token);

        // Raised at the end of a reload as well, so `loaded` can be called more than once for a
        // view.
        core->add_NavigationCompleted(
            makeHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                        ICoreWebView2NavigationCompletedEventArgs*>(
                IID_ICoreWebView2NavigationCompletedEventHandler,
                [self](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                    if (!self->closed && self->setup.events.loaded) self->setup.events.loaded();
                    return S_OK;
                })
                .get(),
            &token);

        core->add_ProcessFailed(
            makeHandler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
                IID_ICoreWebView2ProcessFailedEventHandler,
                [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                    args->get_ProcessFailedKind(&kind);
                    if (self->closed) return S_OK;
                    // Without its browser process the view is closed for good. A
                    // page's process that ended is replaced by the view itself
                    // (showing an error page): loading the page again recovers.
                    // One that stops answering may recover on its own.
                    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
                        self->report("网页进程意外退出");
                    else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
                             self->setup.events.rendererGone)
                        self->setup.events.rendererGone();
                    return S_OK;
                })
                .get(),
            &token);
    }

    void show() {
        if (auto c2 = controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
            const Rgb bg = pageBackgroundRgb(appsUseDarkMode());
            // Alpha 255 makes the colour opaque. It fills the view until the page paints, so a
            // dark page does not open with a white flash.
            c2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, bg.r, bg.g, bg.b});
        }
        // Sizes that arrived before there was a controller were just stored; this applies the
        // latest one.
        controller->put_Bounds(bounds);
        controller->put_IsVisible(TRUE);
    }

    // The script is in place for the next document only once its
    // completion handler has run: the page is loaded from there, or it
    // could come up without its bridge.
    void addStartScriptThenNavigate() {
        auto self = shared_from_this();
        const std::wstring script = toWide(setup.startScript);
        auto onScriptAdded =
            makeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [self](HRESULT hr, LPCWSTR) -> HRESULT {
                    // close() has released `core`, which navigate() uses without checking.
                    if (self->closed) return S_OK;
                    if (FAILED(hr)) {
                        self->report(hresultText("无法准备页面", hr));
                        return S_OK;
                    }
                    self->navigate();
                    return S_OK;
                });
        const HRESULT hr = core->AddScriptToExecuteOnDocumentCreated(script.c_str(), onScriptAdded.get());
        if (FAILED(hr)) report(hresultText("无法准备页面", hr));
    }

    // An error here means that the request was refused at once; the end of a load that did start
    // comes through NavigationCompleted.
    void navigate() {
        const std::wstring url = toWide(kAppUrl);
        const HRESULT hr = core->Navigate(url.c_str());
        if (FAILED(hr)) report(hresultText("无法打开页面", hr));
    }

    // The predicate lets the answering code ask whether the view is still open, as a picture is
    // opened on another thread and comes later. It holds the view weakly, so a pending answer does
    // not keep it alive.
    void serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
        std::weak_ptr<View> weak = weak_from_this();
        answerResourceRequest(args, runtime->env.get(), setup, [weak] {
            auto self = weak.lock();
            return self && !self->closed;
        });
    }

    // Builds one WebMessage from the sender's address, the text and the paths of dropped files,
    // and hands it to the window within the same callback.
    void receive(ICoreWebView2WebMessageReceivedEventArgs* args) {
        if (closed || !setup.events.message) return;
        WebMessage m;
        LPWSTR source = nullptr;
        // The window compares this address with the app's own before it acts on the message. If it
        // cannot be read, it stays empty.
        args->get_Source(&source);
        m.source = takeString(source);
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text))) return;  // only strings are ours
        m.text = takeString(text);
        // Dropped files arrive as File objects; the web view knows their paths.
        if (auto args2 =
                ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::share(args)
                    .as<ICoreWebView2WebMessageReceivedEventArgs2>(IID_ICoreWebView2WebMessageReceivedEventArgs2)) {
            ComPtr<ICoreWebView2ObjectCollectionView> objects;
            UINT32 count = 0;
            if (SUCCEEDED(args2->get_AdditionalObjects(objects.put())) && objects &&
                SUCCEEDED(objects->get_Count(&count))) {
                for (UINT32 i = 0; i < count; ++i) {
                    ComPtr<IUnknown> object;
                    // An entry that cannot be read, or that is not a file, is skipped without
                    // losing the others.
                    if (FAILED(objects->GetValueAtIndex(i, object.put()))) continue;
                    auto file = object.as<ICoreWebView2File>(IID_ICoreWebView2File);
                    LPWSTR path = nullptr;
                    if (file && SUCCEEDED(file->get_Path(&path)) && path) m.files.push_back(takeString(path));
                }
            }
        }
        setup.events.message(m);
    }

    // Can be called repeatedly; later calls do nothing. Releasing `core` and the controller also
    // breaks a cycle: the view holds them, and the handlers registered on `core` hold the view.
    void close() {
        if (closed) return;
        // Set before the controller closes, so that a callback raised by closing already finds the
        // view closed.
        closed = true;
        if (controller) controller->Close();
        core.reset();
        controller.reset();
        --runtime->openViews;
    }
};

}  // namespace

Result<std::unique_ptr<WebView2Runtime>> WebView2Runtime::open() {
    // Created first so that an early return runs the destructor, which unloads the DLL if it was
    // loaded and removes the folder once the state has it. No browser has started by then, so it
    // does not wait.
    std::unique_ptr<WebView2Runtime> rt(new WebView2Runtime());
    rt->state_ = std::make_shared<State>();
    State& st = *rt->state_;
    const std::string temp = temporaryFolder();
    auto parent = openFolder(temp);
    if (!parent) return fail(parent.error());
    auto folder = PrivateFolder::create(*parent, temp, kFolderPrefix);
    if (!folder) return fail(folder.error());
    st.folder = std::move(*folder);
    // Profiles that a killed window (or a browser that outlived it) left
    // behind; swept once this run's own folder tells what the volume records.
    removeAbandonedFolders(*parent, kFolderPrefix, &st.folder);
    if (auto w = writeStored(st.folder, kStoredLoader, kLoaderName); !w) return fail(w.error());
    // Its licence asks to travel with it.
    if (auto w = writeStored(st.folder, kStoredLicence, kLicenceName); !w) return fail(w.error());

    const std::string dll = st.folder.path() + "\\" + kLoaderName;
    // The full path selects the file just written, not another DLL of that name. With such a path,
    // the flag makes the search for the DLL's own imports begin in its folder instead of the
    // program's.
    st.loader = LoadLibraryExW(toWide(dll).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!st.loader) return fail(apiError("LoadLibrary", dll));
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types. A missing export gives null, checked below for both functions.
    st.createEnvironment = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(st.loader, "CreateCoreWebView2EnvironmentWithOptions")));
    st.getVersion = reinterpret_cast<GetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(st.loader, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!st.createEnvironment || !st.getVersion) return fail(dll + " lacks the functions of the WebView2 loader");
    return rt;
}

// A view still open would keep its browser running, and this would then use up the whole wait.
WebView2Runtime::~WebView2Runtime() {
    if (!state_) return;
    // The browser processes hold files of the folder until they have ended.
    const DWORD deadline = GetTickCount() + kBrowserExitWaitMs;
    // The signed difference stays right when the tick count wraps to zero. Starting at 0xFFFFF000,
    // the deadline is 0x00000388; the difference begins at 5000 and reaches 0 when the count gets
    // there.
    while (!state_->browserExited && static_cast<LONG>(deadline - GetTickCount()) > 0) {
        // The exit event is delivered through this thread's messages, so the loop has to pump
        // them; merely sleeping would hold it back. It wakes at least every 50 ms to look at the
        // deadline.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Released by hand, as the factory and the views' closures may still hold the state. The order
    // counts: the environment goes before the DLL is unloaded, and the DLL before its folder is
    // removed, since Windows does not delete a loaded one.
    state_->env.reset();
    if (state_->loader) FreeLibrary(state_->loader);
    state_->loader = nullptr;
    state_->folder.remove();
}

std::optional<std::string> WebView2Runtime::installedVersion() {
    LPWSTR version = nullptr;
    // Null looks for the installed runtime, the same choice as in start(), so the answer tells
    // whether a view would find one. No browser is started for it.
    const HRESULT hr = state_->getVersion(nullptr, &version);
    if (FAILED(hr) || !version) {
        if (version) CoTaskMemFree(version);
        return std::nullopt;
    }
    return takeString(version);
}

// Makes a view and wraps it in closures that share ownership of it. They may be called before the
// view is ready or after it has closed. The factory holds the state, but starting a view also
// needs the DLL loaded, hence a runtime not yet destroyed.
WebViewFactory WebView2Runtime::factory() {
    auto state = state_;
    return [state](WebViewSetup setup) -> Result<WebView> {
        auto view = std::make_shared<View>();
        view->runtime = state;
        view->setup = std::move(setup);
        // The parent's client area serves as the size until the first resize.
        GetClientRect(view->setup.parent, &view->bounds);
        if (auto st = view->start(); !st) return fail(st.error());
        ++state->openViews;
        WebView w;
        // Stored even without a controller, so that a resize during the start is not lost.
        w.resize = [view](const RECT& r) {
            view->bounds = r;
            if (view->controller) view->controller->put_Bounds(r);
        };
        // Messages are not queued: one posted before `core` exists is dropped.
        w.post = [view](const std::string& json) {
            if (view->core && !view->closed) view->core->PostWebMessageAsJson(toWide(json).c_str());
        };
        w.execute = [view](const std::string& script) {
            // The null handler means that the script's result is not wanted.
            if (view->core && !view->closed) view->core->ExecuteScript(toWide(script).c_str(), nullptr);
        };
        // Gives an empty string before the view is ready and after it has closed. The window
        // checks this address before it posts a reply to the page.
        w.source = [view]() -> std::string {
            if (!view->core || view->closed) return {};
            LPWSTR uri = nullptr;
            view->core->get_Source(&uri);
            return takeString(uri);
        };
        w.focus = [view] {
            if (view->controller && !view->closed)
                view->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        };
        // The web view does not notice by itself that the window around it has moved; its dialogs
        // and accessibility positions rely on being told.
        w.parentMoved = [view] {
            if (view->controller && !view->closed) view->controller->NotifyParentWindowPositionChanged();
        };
        // The handlers and the start script stay registered across a reload, so the new page gets
        // its bridge again.
        w.reload = [view] {
            if (view->core && !view->closed) view->core->Reload();
        };
        // The closures keep the View object itself alive after this; what goes now is the browser
        // side, and later calls find nothing to act on.
        w.close = [view] { view->close(); };
        return w;
    };
}

}  // namespace glimsor::win
