// The Win32 side of the window under Wine: the host window's title, size,
// place and minimum at the system's scale, what it reports, the app origin rules, the system dialogs as
// App uses them, and the message shown when no WebView2 runtime is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "desktop/win32/dialogs.hpp"
#include "desktop/win32/host_window.hpp"
#include "desktop/win32/missing_runtime.hpp"
#include "desktop/win32/web_view.hpp"
#include "win_ui.hpp"

using namespace glimsor::win;
using glimsor::Result;
using namespace std::chrono_literals;

namespace {

// The scale the test run set up for Wine (96 unless told otherwise).
UINT expectedDpi() {
    // A value that is not a number becomes 0 through atoi, and no window has that DPI, so the
    // first host test then stops at its DPI check.
    const char* dpi = std::getenv("GLIMSOR_TEST_DPI");
    return dpi ? static_cast<UINT>(std::atoi(dpi)) : USER_DEFAULT_SCREEN_DPI;
}

// MulDiv rounds to the nearest whole pixel, where plain integer division would cut off: 490 at 120
// DPI is 612.5 and gives 613. The expected sizes below rely on this rounding.
int scaled(int dips, UINT dpi) { return MulDiv(dips, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

SIZE clientSize(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE outerSize(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// A failed creation is recorded here with its error text and answered with nullptr. ASSERT cannot
// be used in a function that returns a value, so each caller has to check the pointer itself
// before using it.
std::unique_ptr<HostWindow> newHost(HostWindowEvents events = {}) {
    auto host = HostWindow::create(std::move(events));
    EXPECT_TRUE(host.has_value()) << (host ? "" : host.error().text);
    return host ? std::move(*host) : nullptr;
}

}  // namespace

// ---- host window -------------------------------------------------------------

TEST(HostWindow, OpensHiddenCentredWithItsTitleAndAnOuterSizeScaledToTheDpi) {
    auto host = newHost();
    ASSERT_TRUE(host);
    HWND hwnd = host->hwnd();
    const UINT dpi = GetDpiForWindow(hwnd);
    ASSERT_EQ(dpi, expectedDpi()) << "the manifest should make the process aware of the monitor's DPI";

    EXPECT_FALSE(IsWindowVisible(hwnd)) << "the desktop window shows it";
    EXPECT_EQ(winui::textOf(hwnd), L"Glimsor - 图片压缩工具");
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    // On a lower screen the window would be cut to the work area, and the height check below would
    // fail for a reason that has nothing to do with the host window.
    ASSERT_GE(mi.rcWork.bottom - mi.rcWork.top, scaled(800, dpi)) << "the test's screen is too small";
    const SIZE outer = outerSize(hwnd);
    EXPECT_EQ(outer.cx, scaled(490, dpi)) << "the frame is part of the size";
    EXPECT_EQ(outer.cy, scaled(800, dpi));
    EXPECT_LT(clientSize(hwnd).cy, outer.cy);

    host->show();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT r{};
    GetWindowRect(hwnd, &r);
    // One pixel of tolerance, because an odd rest cannot be split evenly. With a 1920 wide work
    // area and a 613 wide window the left edge is 653, the right edge 1266 and the middle 959
    // instead of 960.
    EXPECT_NEAR((r.left + r.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 1);
    EXPECT_NEAR((r.top + r.bottom) / 2, (mi.rcWork.top + mi.rcWork.bottom) / 2, 1);
}

namespace {

// The user's mode for apps, where Windows keeps it, for one scope.
class AppsMode {
public:
    AppsMode() {
        // Opens the key, or creates it where the profile does not have it yet.
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    }
    AppsMode(const AppsMode&) = delete;
    AppsMode& operator=(const AppsMode&) = delete;
    ~AppsMode() {
        // The value is deleted, not put back to what it was, so whatever runs afterwards finds no
        // mode set. The key itself stays.
        RegDeleteValueW(key_, L"AppsUseLightTheme");
        RegCloseKey(key_);
    }
    void set(bool dark) {
        // The stored value asks whether light is used, so dark is 0 and light is 1.
        const DWORD light = dark ? 0 : 1;
        RegSetValueExW(key_, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light), sizeof light);
    }

private:
    static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    HKEY key_ = nullptr;
};

// The colour the window paints behind the page.
COLORREF erasedColour(HWND hwnd) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's DC on purpose: a fresh memory DC holds a monochrome bitmap, and one
    // compatible with it could not keep the colour.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The message carries the DC to paint into, so the window fills this bitmap instead of the
    // screen. That works for a hidden window too, which is what allows the colour to be checked
    // before the first show.
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const COLORREF colour = GetPixel(dc, 1, 1);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colour;
}

}  // namespace

TEST(HostWindow, FollowsTheAppsModeFromTheFirstFrameAndWhenItChanges) {
    AppsMode mode;
    const COLORREF light = RGB(0xf7, 0xf7, 0xf8), dark = RGB(0x17, 0x17, 0x1a);
    for (bool isDark : {true, false}) {
        // Set before the window is created, so the title bar and background must come from the
        // stored mode alone, without any change message.
        mode.set(isDark);
        auto host = newHost();
        ASSERT_TRUE(host);
        EXPECT_FALSE(IsWindowVisible(host->hwnd()));
        EXPECT_EQ(host->darkTitleBar(), isDark);
        EXPECT_EQ(erasedColour(host->hwnd()), isDark ? dark : light);
    }
    mode.set(true);
    auto host = newHost();
    ASSERT_TRUE(host);
    mode.set(false);
    // Writing the registry value tells no window about it, so the test sends the message that
    // Windows broadcasts after such a change. SendMessage returns only when the window has handled
    // it, so the new state can be read at once.
    SendMessageW(host->hwnd(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
    EXPECT_FALSE(host->darkTitleBar());
    EXPECT_EQ(erasedColour(host->hwnd()), light);
}

TEST(HostWindow, OpensWithinTheWorkAreaButNeverBelowTheMinimum) {
    struct Case {
        const char* what;
        RECT work;
        UINT dpi;
        RECT want;
    };
    // Work area and DPI are plain arguments, so these monitors need not exist. Size is scaled, cut
    // to the work area, raised to the minimum and then centred. At 120 DPI, 490x800 becomes
    // 613x1000, and 1032 - 1000 leaves 16 above. At 144 DPI the height of 1200 is cut to 1020. The
    // second monitor adds its own left edge: 1980 + (1860 - 490) / 2 = 2665. In the last case
    // centring would give a left edge of -10, but the window stays at 0,0 and overhangs to the
    // right and below.
    const Case cases[] = {
        {"room to spare", {0, 0, 1920, 1040}, 96, {715, 120, 1205, 920}},
        {"1366x768 at 100%", {0, 0, 1366, 728}, 96, {438, 0, 928, 728}},
        {"1920x1080 at 125%", {0, 0, 1920, 1032}, 120, {653, 16, 1266, 1016}},
        {"1920x1080 at 150%", {0, 0, 1920, 1020}, 144, {592, 0, 1327, 1020}},
        {"second monitor, taskbar on the left", {1980, 0, 3840, 1080}, 96, {2665, 140, 3155, 940}},
        {"smaller than the minimum", {0, 0, 380, 500}, 96, {0, 0, 400, 600}},
    };
    for (const Case& c : cases) {
        const RECT got = initialWindowRect(c.work, c.dpi);
        EXPECT_TRUE(EqualRect(&got, &c.want))
            << c.what << ": " << got.left << "," << got.top << " " << got.right << "," << got.bottom;
    }
}

TEST(HostWindow, NeverGetsSmallerThanTheMinimumAndReportsEachSize) {
    std::vector<SIZE> reported;
    HostWindowEvents events;
    // Right and bottom are kept as width and height, which holds only for a rectangle that starts
    // at 0,0, as a client rectangle does.
    events.resized = [&](const RECT& r) { reported.push_back({r.right, r.bottom}); };
    auto host = newHost(std::move(events));
    ASSERT_TRUE(host);
    HWND hwnd = host->hwnd();
    host->show();
    const UINT dpi = GetDpiForWindow(hwnd);
    const int minW = scaled(400, dpi), minH = scaled(600, dpi);  // the outer size, as the initial one

    struct Case {
        int width, height;  // outer size asked for, in DIPs
        int wantWidth, wantHeight;
    };
    // Width and height are limited separately: 399x900 only gets wider, 700x599 only gets taller.
    // Exactly 400x600 is still allowed.
    const Case cases[] = {
        {100, 100, 400, 600}, {399, 900, 400, 900},     {700, 599, 700, 600},
        {400, 600, 400, 600}, {1000, 1000, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The minimum has to hold for a size set by code as well, not just for a border dragged by
        // the user.
        SetWindowPos(hwnd, nullptr, 0, 0, scaled(c.width, dpi), scaled(c.height, dpi), SWP_NOMOVE | SWP_NOZORDER);
        const SIZE outer = outerSize(hwnd);
        EXPECT_EQ(outer.cx, std::max(minW, scaled(c.wantWidth, dpi)));
        EXPECT_EQ(outer.cy, std::max(minH, scaled(c.wantHeight, dpi)));
        const SIZE client = clientSize(hwnd);
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // reported.
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back().cx, client.cx) << "the web view follows the client area";
        EXPECT_EQ(reported.back().cy, client.cy);
    }
}

TEST(HostWindow, ReportsMovesActivationAndTheEndOfTheSession) {
    std::vector<std::string> events;
    // The callbacks are given by position, so a new or moved member in HostWindowEvents would
    // attach these to the wrong events. The first two are left unset.
    auto host = newHost(HostWindowEvents{{},
                                         {},
                                         [&] { events.push_back("moved"); },
                                         [&] { events.push_back("activated"); },
                                         [&] { events.push_back("session ends"); }});
    ASSERT_TRUE(host);
    HWND hwnd = host->hwnd();
    host->show();

    // Showing the window may already have reported a move or an activation.
    events.clear();
    RECT r{};
    GetWindowRect(hwnd, &r);
    SetWindowPos(hwnd, nullptr, r.left + 40, r.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Looks for the event instead of comparing the list, since one move may be reported more than
    // once or along with others.
    EXPECT_NE(std::find(events.begin(), events.end(), "moved"), events.end());

    // For WM_ACTIVATE the low word of wParam says how the window was activated and the high word
    // is nonzero while it is minimised, so the two must be read apart. For WM_ENDSESSION wParam
    // says whether the session really ends.
    const struct {
        UINT msg;
        WPARAM wp;
        const char* event;  // nullptr: none
    } cases[] = {
        {WM_ACTIVATE, WA_ACTIVE, "activated"},       // Alt-Tab back to it
        {WM_ACTIVATE, WA_CLICKACTIVE, "activated"},  // a click on it
        {WM_ACTIVATE, WA_INACTIVE, nullptr},
        {WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), nullptr},  // activated while minimised
        {WM_ENDSESSION, FALSE, nullptr},                   // the end was called off
        {WM_ENDSESSION, TRUE, "session ends"},
    };
    for (const auto& c : cases) {
        events.clear();
        SendMessageW(hwnd, c.msg, c.wp, 0);
        // The whole list is compared, so an event reported twice, or a second one beside it, fails
        // as well.
        EXPECT_EQ(events, c.event ? std::vector<std::string>{c.event} : std::vector<std::string>{})
            << c.msg << " " << c.wp;
    }
    // Refused only while there is a reason to wait: Windows then lists the
    // window with its reason and the user chooses; a yes ends it regardless.
    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
    host->setShutdownBlockReason(L"busy");
    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), FALSE);
    // Passing nullptr withdraws the reason, and the window must agree to the end of the session
    // again.
    host->setShutdownBlockReason(nullptr);
    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
}

TEST(HostWindow, CloseIsOnlyARequest) {
    int requests = 0;
    HostWindowEvents events;
    events.closeRequested = [&] { ++requests; };
    auto host = newHost(std::move(events));
    ASSERT_TRUE(host);
    // The default handling of WM_CLOSE destroys the window, so the host has to answer the message
    // itself and only pass the request on.
    SendMessageW(host->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(IsWindow(host->hwnd())) << "the desktop window closes it once the work has stopped";
}

// ---- the page's origin ---------------------------------------------------------

TEST(AppOrigin, OnlyTheAppOriginIsOurs) {
    struct Case {
        const char* url;
        bool ours;
    };
    const Case cases[] = {
        {"https://app.localhost/", true},
        {"https://app.localhost", true},
        {"https://APP.localhost/index.html?x#y", true},
        {"https://app.localhost?q", true},
        {"http://app.localhost/", false},
        {"https://app.localhost:8080/", false},
        {"https://app.localhost.example/", false},
        {"https://app.localhost@evil.example/", false},
        {"https://evil.example/https://app.localhost/", false},
        {"file:///C:/page/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isAppUrl(c.url), c.ours) << c.url;
}

TEST(AppOrigin, RequestPathsAreDecodedWithoutQueryOrFragment) {
    struct Case {
        const char* url;
        const char* path;
    };
    // Query and fragment are dropped and the escapes decoded as UTF-8, so %E5%9B%BE becomes one
    // character. A percent sign without two hex digits stays as it is, a missing path counts as
    // "/", and a URL of another origin gives an empty path.
    const Case cases[] = {
        {"https://app.localhost/", "/"},
        {"https://app.localhost", "/"},
        {"https://app.localhost/style.css?v=2#top", "/style.css"},
        {"https://app.localhost/a%20b/%E5%9B%BE.png", "/a b/图.png"},
        {"https://app.localhost/%2e%2e/secret", "/../secret"},  // serveAsset keeps it inside the page
        {"https://app.localhost/100%", "/100%"},
        {"https://evil.example/main.js", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(appUrlPath(c.url), c.path) << c.url;
}

// ---- dialogs ---------------------------------------------------------------

namespace {

// Shows the dialog on this thread while `drive` answers it from another.
Result<std::vector<std::string>> runDialog(HWND owner, const FileDialogRequest& request,
                                           const std::function<void(HWND dialog)>& drive) {
    // Started before the dialog opens, because showFileDialog blocks this thread until the dialog
    // is answered. #32770 is the window class of system dialogs.
    std::thread driver([&] {
        HWND dialog = winui::waitForWindow(winui::wide(request.title), L"#32770");
        ASSERT_NE(dialog, nullptr) << "no dialog titled " << request.title;
        drive(dialog);
    });
    IFileDialog* open = nullptr;
    auto result = showFileDialog(owner, request, &open);
    // The driver uses request and drive by reference, so it must end before this function returns.
    driver.join();
    // The pointer is only good while the dialog is open, so it has to be null again once the call
    // is over.
    EXPECT_EQ(open, nullptr);
    return result;
}

}  // namespace

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        // The shell's file dialogs need COM on the thread that shows them, so this comes before
        // any of the tests' dialogs.
        OleInitialize(nullptr);
        host_ = newHost();
        ASSERT_TRUE(host_);
        host_->show();
        for (const char* name : {"一.jpg", "two.PNG", "notes.txt"}) std::ofstream(folder_ / name) << "x";
        std::filesystem::create_directory(folder_ / "子目录");
    }
    void TearDown() override {
        // The window goes first, while OLE is still initialised on its thread.
        host_.reset();
        OleUninitialize();
    }
    // The dialogs answer full paths in UTF-8, so the expected ones are built the same way.
    std::string path(const std::string& name) const { return winui::utf8((folder_ / name).wstring()); }

    winui::TempFolder folder_;
    std::unique_ptr<HostWindow> host_;
};

TEST_F(FileDialogs, OpenFilesOffersTheImageFilterAndAnswersEveryChosenFile) {
    const FileDialogRequest request{false, "选择图片文件", "图片文件", "*.jpg;*.jpeg;*.png;*.gif"};
    auto result = runDialog(host_->hwnd(), request, [&](HWND dialog) {
        EXPECT_NE(winui::controlText(dialog, winui::kFileTypeCombo).find(L"图片文件"), std::wstring::npos);
        // Into the folder first, then two of its files at once.
        winui::answerFileDialog(dialog, folder_.path().wstring());
        // The name field empties once the dialog has moved into the folder. Names typed before
        // that could be lost or looked up in the wrong folder.
        winui::waitUntil([&] { return winui::controlText(dialog, winui::kFileNameEdit).empty(); }, 5s);
        // Quotes separate several names in one field.
        winui::answerFileDialog(dialog, L"\"一.jpg\" \"two.PNG\"");
    });
    ASSERT_TRUE(result.has_value()) << result.error().text;
    std::vector<std::string> got = *result;
    // The order in which the dialog returns the files is not part of the promise, so both lists
    // are sorted before they are compared.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want{path("two.PNG"), path("一.jpg")};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(FileDialogs, TheFolderDialogAnswersTheChosenFolder) {
    const FileDialogRequest request{true, "选择输出目录", "", ""};
    auto result = runDialog(host_->hwnd(), request, [&](HWND dialog) {
        winui::answerFileDialog(dialog, (folder_.path() / L"子目录").wstring());
    });
    ASSERT_TRUE(result.has_value()) << result.error().text;
    EXPECT_EQ(*result, std::vector<std::string>{path("子目录")});
}

TEST_F(FileDialogs, CancellingIsNotAnError) {
    // Both kinds of dialog must answer a cancel with a successful but empty list, which lets the
    // caller tell it from a dialog that failed.
    for (bool folder : {false, true}) {
        const FileDialogRequest request{folder, folder ? "选择包含图片的目录" : "选择图片文件", "图片文件", "*.jpg"};
        auto result = runDialog(host_->hwnd(), request, [](HWND dialog) { winui::pressButton(dialog, IDCANCEL); });
        ASSERT_TRUE(result.has_value()) << result.error().text;
        EXPECT_TRUE(result->empty());
    }
}

// ---- no runtime -------------------------------------------------------------

TEST(MissingRuntime, TheMessageSaysWhatIsMissingAndWhereToGetIt) {
    std::promise<std::wstring> shown;
    std::thread closer([&] {
        HWND box = winui::waitForWindow(L"Glimsor - 图片压缩工具", L"#32770");
        // The text is read before the button is pressed, as the box is gone afterwards. If no box
        // appears the promise still gets an empty text, so the get() below returns and the
        // comparison fails.
        shown.set_value(box ? winui::controlText(box, winui::kMessageBoxText) : L"");
        if (box) winui::pressButton(box, IDOK);
    });
    showMissingRuntime();  // returns once closed
    closer.join();
    const std::wstring text = shown.get_future().get();
    EXPECT_EQ(text, kMissingRuntimeMessage);
    // The check above would accept whatever the constant says, so these two pin down what the
    // message must contain.
    EXPECT_NE(text.find(L"WebView2 运行时"), std::wstring::npos);
    EXPECT_NE(text.find(L"https://developer.microsoft.com/"), std::wstring::npos);
}
