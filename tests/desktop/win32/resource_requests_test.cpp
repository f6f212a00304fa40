// The WebResourceRequested handler against stand-ins for WebView2's request,
// deferral, response and environment, answering as WebView2 is documented to:
// a page file is answered at once; a picture returns the handler at once with
// the request deferred, and the response arrives later, on the UI thread,
// with a stream over the file that another thread reads.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/win32/com_handler.hpp"
#include "desktop/win32/resource_requests.hpp"
#include "platform/files.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"
#include "win_ui.hpp"

using namespace glimsor;
using namespace glimsor::win;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// IUnknown for one interface, counted.
template <class I>
class Unknown : public I {
public:
    // Keeps a reference to `iid`, not a copy, so the argument must outlive the object. The IID
    // constants the derived types pass do, as they last for the whole program.
    explicit Unknown(const IID& iid) : iid_(iid) {}
    virtual ~Unknown() = default;
    // Answers just IUnknown and the one interface given. Asking for a later version of the same
    // interface gets E_NOINTERFACE and a null pointer. A successful answer carries a new reference
    // that the caller must release.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Args and Environment objects live on the test's stack. Their first reference is never
    // released, so balanced callers cannot bring the count to zero and have `delete` run on a
    // stack object. Those made with `new` end here.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    const IID& iid_;
    // Starts at one, the creator's own reference. That is why objects made with `new` go into
    // ComPtr through `adopt`; `share` is for pointers whose reference belongs to someone else.
    std::atomic<ULONG> refs_{1};
};

struct Deferral final : Unknown<ICoreWebView2Deferral> {
    Deferral() : Unknown(IID_ICoreWebView2Deferral) {}
    // Zero doubles as "not completed yet", since no Windows thread has the id 0. Atomic because
    // Complete may be called on a thread other than the one that checks it.
    std::atomic<DWORD> completedOn{0};
    HRESULT STDMETHODCALLTYPE Complete() override {
        completedOn = GetCurrentThreadId();
        return S_OK;
    }
};

struct Request final : Unknown<ICoreWebView2WebResourceRequest> {
    explicit Request(std::wstring uri) : Unknown(IID_ICoreWebView2WebResourceRequest), uri_(std::move(uri)) {}
    // The caller frees the string with CoTaskMemFree, so it has to come from CoTaskMemAlloc. The
    // extra character is the terminator that wcscpy writes.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        *uri = static_cast<LPWSTR>(CoTaskMemAlloc((uri_.size() + 1) * sizeof(wchar_t)));
        wcscpy(*uri, uri_.c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }

private:
    std::wstring uri_;
};

// What CreateWebResourceResponse was given.
struct Response final : Unknown<ICoreWebView2WebResourceResponse> {
    Response() : Unknown(IID_ICoreWebView2WebResourceResponse) {}
    // Holds a reference of its own, so a test can still read the stream after the handler has
    // returned and let go of it.
    ComPtr<IStream> body;
    int status = 0;
    std::wstring headers;
    HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return E_NOTIMPL; }
};

struct Environment final : Unknown<ICoreWebView2Environment> {
    Environment() : Unknown(IID_ICoreWebView2Environment) {}
    HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
        return E_NOTIMPL;
    }
    // Records the stream, status and headers and ignores the reason phrase. `headers` must not be
    // null, as it is assigned to a std::wstring.
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        // The initial reference goes to the caller through `out`; nothing is kept here.
        auto* r = new Response;
        r->body = ComPtr<IStream>::share(content);
        r->status = status;
        r->headers = headers;
        *out = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                             EventRegistrationToken*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override { return E_NOTIMPL; }
};

struct Args final : Unknown<ICoreWebView2WebResourceRequestedEventArgs> {
    explicit Args(std::wstring uri)
        : Unknown(IID_ICoreWebView2WebResourceRequestedEventArgs),
          request(ComPtr<ICoreWebView2WebResourceRequest>::adopt(new Request(std::move(uri)))) {}
    ComPtr<ICoreWebView2WebResourceRequest> request;
    ComPtr<Deferral> deferral;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // An interface returned through an out parameter carries a reference for the caller, so the
    // count goes up before the pointer is handed over.
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        request->AddRef();
        *out = request.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        response = ComPtr<ICoreWebView2WebResourceResponse>::share(r);
        return S_OK;
    }
    // Two references: one stays in `deferral`, so the test can read `completedOn` after the
    // handler has released the other. A null `deferral` therefore shows that the handler answered
    // without deferring.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        deferral = ComPtr<Deferral>::adopt(new Deferral);
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT*) override { return E_NOTIMPL; }
};

// The downcast holds because the responses in these tests are made by
// Environment::CreateWebResourceResponse, which creates nothing but Response objects.
Response* responseOf(const Args& a) { return static_cast<Response*>(a.response.get()); }

// Reads from the stream's current place and leaves it at the end, so a second reading needs a Seek
// first. A failed read ends the loop like the end of the data does and shows up as a short result.
std::string readAll(IStream* s) {
    std::string out;
    char buf[1000];
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) out.append(buf, got);
    return out;
}

// The test's thread as the UI thread: the picture is opened on a worker that
// waits for `release`, and its answer is run here when pumped.
class Ui {
public:
    // Each worker holds its own copy of `release`, so one promise lets all of them go. Without a
    // `file` the answer has no picture, which stands for a missing one.
    WebViewSetup setup(std::shared_future<void> release, std::optional<std::string> file) {
        WebViewSetup s;
        s.page = [](const std::string& name) -> std::optional<std::string> {
            return name == "index.html" ? std::optional<std::string>("<p>") : std::nullopt;
        };
        s.isPicture = isSessionImagePath;
        // Starts one thread for each picture asked for. The closures keep `this`, so the setup
        // must not be used after the Ui is gone.
        s.openPicture = [this, release, file](std::string path, PictureDone done) {
            workers_.emplace_back([this, release, file, path, done = std::move(done)] {
                // Keeps the picture pending until the test fulfils its promise, so checks made
                // before that cannot race with the worker.
                release.wait();
                // std::function needs a copyable closure. Sharing the answer keeps it copyable
                // whatever the answer holds, and the contents are moved out when the closure runs.
                auto answer = std::make_shared<PictureAnswer>();
                if (file) {
                    auto f = openForReading(*file);
                    if (f)
                        answer->picture =
                            SessionPicture{std::move(*f), static_cast<int64_t>(readFile(*file).size()), "image/jpeg"};
                }
                const auto box = fitBoxOf(path);
                // A preview is tried only when the path names a box, as `?fit=40x30` does, and the
                // file was opened. Otherwise it stays empty.
                if (answer->picture && box) answer->preview = decodeFitted(*answer->picture, *box, GLIMSOR_TOOL_FOLDER);
                // Taken only after the file work and decoding, so a slow picture does not hold up
                // the pump or another worker.
                std::lock_guard lock(mu_);
                queue_.push_back([done, answer] { done(std::move(*answer)); });
            });
        };
        return s;
    }
    // Runs what the workers handed back, until `done` holds.
    bool pumpUntil(const std::function<bool()>& done) {
        return winui::waitUntil([&] {
            std::deque<std::function<void()>> now;
            {
                std::lock_guard lock(mu_);
                // The queue is emptied under the lock but run outside it, so a callback may take
                // its time while workers go on adding. Whatever they add meanwhile runs in the
                // next round.
                now.swap(queue_);
            }
            for (auto& fn : now) fn();
            // Counted after the callbacks have run and before `done` is asked, so `done` can rely
            // on handled() in the same round. Only the pumping thread touches it, hence no lock.
            handled_ += now.size();
            return done();
        });
    }
    size_t handled() const { return handled_; }
    // Joining needs the workers released. Each test declares its Ui before the promise, so when an
    // ASSERT returns early the promise is destroyed first, which makes the future ready and ends
    // the wait. Callbacks still queued are dropped without running.
    ~Ui() {
        for (auto& w : workers_) w.join();
    }

private:
    std::mutex mu_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    size_t handled_ = 0;
};

const std::wstring kPicture = L"https://app.localhost/session-image/0123456789abcdef0123456789abcdef/original";

}  // namespace

TEST(ResourceRequests, APageFileIsAnsweredAtOnceFromMemory) {
    Ui ui;
    std::promise<void> never;
    const WebViewSetup setup = ui.setup(never.get_future().share(), std::nullopt);
    Environment env;
    // The bare origin stands for index.html, and `a/..` cancels out to the same page. An encoded
    // backslash (%5C) is not taken as a folder separator that leads back to the page, and a known
    // name on another host is still a 404.
    for (auto [uri, status] :
         {std::pair{L"https://app.localhost/index.html", 200}, std::pair{L"https://app.localhost/", 200},
          std::pair{L"https://app.localhost/a/../index.html", 200},
          std::pair{L"https://app.localhost/missing.css", 404},
          std::pair{L"https://app.localhost/..%5Cindex.html", 404},
          std::pair{L"https://elsewhere.example/index.html", 404}}) {
        Args args(uri);
        answerResourceRequest(&args, &env, setup, [] { return true; });
        EXPECT_FALSE(args.deferral) << winui::utf8(uri);
        ASSERT_TRUE(args.response) << winui::utf8(uri);
        EXPECT_EQ(responseOf(args)->status, status) << winui::utf8(uri);
    }
    // No worker is expected here, but had a request wrongly started one, this would let the Ui's
    // destructor join it.
    never.set_value();
}

TEST(ResourceRequests, APictureReturnsAtOnceAndItsStreamArrivesLaterOnTheUiThread) {
    TempDir dir;
    std::string bytes(300000, '\0');
    // `i * 7` alone repeats every 256 bytes; `i / 1000` shifts the pattern every thousand, so
    // misplaced blocks are more likely to show. Byte 1024 is 7168 + 1, stored as 1, where byte 0
    // is 0.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
    writeFile(dir / "photo.jpg", bytes);
    Ui ui;
    std::promise<void> release;
    const WebViewSetup setup = ui.setup(release.get_future().share(), dir / "photo.jpg");
    Environment env;
    Args args(kPicture);
    answerResourceRequest(&args, &env, setup, [] { return true; });
    // Returned while the picture is still being opened: deferred, no answer yet.
    ASSERT_TRUE(args.deferral);
    EXPECT_FALSE(args.response);
    EXPECT_EQ(args.deferral->completedOn, 0u);

    release.set_value();
    ASSERT_TRUE(ui.pumpUntil([&] { return args.deferral->completedOn != 0; }));
    // The test's thread pumps the queue and so plays the UI thread; the worker that opened the
    // file must not be the one to complete the deferral.
    EXPECT_EQ(args.deferral->completedOn, GetCurrentThreadId());
    ASSERT_TRUE(args.response);
    Response* r = responseOf(args);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers, L"Content-Type: image/jpeg\r\nCache-Control: no-store");
    // Read on another thread, as the web view does; agile, so no marshalling.
    ComPtr<IAgileObject> agile = r->body.as<IAgileObject>(IID_IAgileObject);
    EXPECT_TRUE(agile);
    STATSTG st{};
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    ASSERT_EQ(r->body->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, bytes.size());
    std::string read = std::async(std::launch::async, [&] { return readAll(r->body.get()); }).get();
    EXPECT_TRUE(read == bytes);
    // Read again from the start, and from a clone at its own place.
    LARGE_INTEGER to{};
    to.QuadPart = 1000;
    // The reading above left the stream at its end.
    ASSERT_EQ(r->body->Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IStream> clone;
    ASSERT_EQ(r->body->Clone(clone.put()), S_OK);
    // The clone starts at byte 1000, where the original stood. Reading it to the end must not move
    // the original, which the next line shows by getting the same 299000 bytes.
    EXPECT_TRUE(readAll(clone.get()) == bytes.substr(1000));
    EXPECT_TRUE(readAll(r->body.get()) == bytes.substr(1000));
}

TEST(ResourceRequests, AMissingPictureIsA404LaterAndAClosedViewGetsNothing) {
    Ui ui;
    std::promise<void> release;
    const WebViewSetup setup = ui.setup(release.get_future().share(), std::nullopt);
    Environment env;
    Args missing(kPicture), closed(kPicture);
    answerResourceRequest(&missing, &env, setup, [] { return true; });
    // The last argument tells the handler whether the view is still there when the picture comes
    // back; here it is already gone.
    answerResourceRequest(&closed, &env, setup, [] { return false; });
    EXPECT_FALSE(missing.response);
    release.set_value();
    ASSERT_TRUE(ui.pumpUntil([&] { return missing.deferral->completedOn != 0; }));
    ASSERT_TRUE(missing.response);
    EXPECT_EQ(responseOf(missing)->status, 404);
    // The wait above may end after only one of the two callbacks. Without waiting for both, the
    // checks below could pass merely because the closed view's answer had not been run yet.
    ASSERT_TRUE(ui.pumpUntil([&] { return ui.handled() == 2; }));
    EXPECT_FALSE(closed.response);
    EXPECT_EQ(closed.deferral->completedOn, 0u);
}

TEST(ResourceRequests, APreviewIsAPngWithTheFullSizeAndAPictureWithoutOneGetsNoContent) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 90, true);
    Ui ui;
    std::promise<void> release;
    const WebViewSetup setup = ui.setup(release.get_future().share(), dir / "photo.jpg");
    Environment env;
    // The photo is 320x240, so a 40x30 box needs a smaller picture while a 640x480 box is larger
    // than the photo and yields no preview.
    Args preview(kPicture + L"?fit=40x30"), none(kPicture + L"?fit=640x480");
    answerResourceRequest(&preview, &env, setup, [] { return true; });
    answerResourceRequest(&none, &env, setup, [] { return true; });
    release.set_value();
    ASSERT_TRUE(ui.pumpUntil([&] { return preview.deferral->completedOn && none.deferral->completedOn; }));
    ASSERT_TRUE(preview.response && none.response);
    Response* r = responseOf(preview);
    EXPECT_EQ(r->status, 200);
    // X-Picture-Size gives the photo's own size, not that of the preview in the body.
    EXPECT_EQ(r->headers, L"Content-Type: image/png\r\nCache-Control: no-store\r\nX-Picture-Size: 320x240");
    EXPECT_EQ(readAll(r->body.get()).substr(0, 8), "\x89PNG\r\n\x1A\n");
    // 204 rather than 404: the picture exists, there is just no preview of it to send.
    EXPECT_EQ(responseOf(none)->status, 204);
}
