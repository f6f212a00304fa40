#include "desktop/win32/host_window.hpp"

#include <dwmapi.h>

#include <algorithm>
#include <string>

#include "desktop/page_assets.hpp"
#include "platform/windows/wide.hpp"

namespace glimsor::win {

namespace {

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;

int scale(int dips, UINT dpi) { return MulDiv(dips, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

std::string lastErrorText(const char* what) {
    return std::string(what) + " failed (Windows error " + std::to_string(GetLastError()) + ")";
}

ATOM registerClass(WNDPROC proc) {
    static const ATOM atom = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        // The executable's icon when it carries one (resource 1), the system's otherwise.
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
        if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        // No brush of the class: WM_ERASEBKGND paints the colour of the mode.
        wc.hbrBackground = nullptr;
        wc.lpszClassName = kHostWindowClass;
        return RegisterClassExW(&wc);
    }();
    return atom;
}

}  // namespace

const wchar_t* hostWindowTitle() {
    static const std::wstring title = toWide(kWindowTitle);
    return title.c_str();
}

Rgb pageBackgroundRgb(bool dark) {
    const std::string_view hex = dark ? kPageBackgroundDark : kPageBackground;
    auto byteAt = [&](size_t i) { return static_cast<BYTE>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)); };
    return Rgb{byteAt(1), byteAt(3), byteAt(5)};
}

bool appsUseDarkMode() {
    DWORD light = 1, size = sizeof light;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return false;
    return light == 0;
}

SIZE outerSizeForClient(int width, int height, UINT dpi) {
    RECT r{0, 0, scale(width, dpi), scale(height, dpi)};
    AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

RECT initialWindowRect(const RECT& work, UINT dpi) {
    const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
    const int width = std::max(scale(kMinWindowWidth, dpi), std::min(scale(kWindowWidth, dpi), workWidth));
    const int height = std::max(scale(kMinWindowHeight, dpi), std::min(scale(kWindowHeight, dpi), workHeight));
    const int x = work.left + std::max(0, (workWidth - width) / 2);
    const int y = work.top + std::max(0, (workHeight - height) / 2);
    return RECT{x, y, x + width, y + height};
}

Result<std::unique_ptr<HostWindow>> HostWindow::create(HostWindowEvents events) {
    if (!registerClass(&HostWindow::windowProc)) return fail(lastErrorText("RegisterClassExW"));
    std::unique_ptr<HostWindow> self(new HostWindow(std::move(events)));
    HWND hwnd = CreateWindowExW(kExStyle, kHostWindowClass, hostWindowTitle(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), self.get());
    if (!hwnd) return fail(lastErrorText("CreateWindowExW"));
    // Before it is first shown: no light frame before a dark page.
    self->followColourMode();

    // Sized for the DPI of the monitor it is on, within that monitor's work
    // area (a laptop's short screen at 125 % or 150 % would otherwise put
    // its bottom under the taskbar).
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
    const RECT r = initialWindowRect(mi.rcWork, GetDpiForWindow(hwnd));
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return self;
}

HostWindow::~HostWindow() {
    if (hwnd_) {
        setShutdownBlockReason(nullptr);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void HostWindow::show() {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetForegroundWindow(hwnd_);
}

void HostWindow::hide() { ShowWindow(hwnd_, SW_HIDE); }

void HostWindow::setShutdownBlockReason(const wchar_t* reason) {
    if (reason) {
        blockingShutdown_ = true;
        ShutdownBlockReasonCreate(hwnd_, reason);
    } else if (blockingShutdown_) {
        ShutdownBlockReasonDestroy(hwnd_);
        blockingShutdown_ = false;
    }
}

void HostWindow::followColourMode() {
    dark_ = appsUseDarkMode();
    const BOOL on = dark_;
    // DWMWA_USE_IMMERSIVE_DARK_MODE is 20 from Windows 10 20H1 on; the builds
    // before it took the same request as 19.
    constexpr DWORD kDarkMode = 20, kDarkModeBefore20H1 = 19;
    if (FAILED(DwmSetWindowAttribute(hwnd_, kDarkMode, &on, sizeof on)))
        DwmSetWindowAttribute(hwnd_, kDarkModeBefore20H1, &on, sizeof on);
    darkTitleBar_ = dark_;
    InvalidateRect(hwnd_, nullptr, TRUE);
}

RECT HostWindow::clientRect() const {
    RECT r{};
    GetClientRect(hwnd_, &r);
    return r;
}

LRESULT CALLBACK HostWindow::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* created = static_cast<HostWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        created->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
}

LRESULT HostWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_GETMINMAXINFO: {
            const UINT dpi = GetDpiForWindow(hwnd_);
            auto* info = reinterpret_cast<MINMAXINFO*>(lp);
            info->ptMinTrackSize = POINT{scale(kMinWindowWidth, dpi), scale(kMinWindowHeight, dpi)};
            return 0;
        }
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: take the size the system suggests.
            const auto* r = reinterpret_cast<const RECT*>(lp);
            SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (wp != SIZE_MINIMIZED && events_.resized) events_.resized(clientRect());
            return 0;
        case WM_MOVE:
        case WM_MOVING:
            // Pop-ups of the web view (a drop-down's list) open where it says the window is.
            if (events_.moved) events_.moved();
            return DefWindowProcW(hwnd_, msg, wp, lp);
        case WM_ACTIVATE: {
            // The system gives the keyboard to this window; the page is what should have it.
            const LRESULT r = DefWindowProcW(hwnd_, msg, wp, lp);
            if (LOWORD(wp) != WA_INACTIVE && !HIWORD(wp) && events_.activated) events_.activated();
            return r;
        }
        case WM_QUERYENDSESSION:
            // A window that answers yes is ended whatever reason it gave; one
            // that answers no is listed with its reason, and the user chooses
            // whether to wait or end it anyway.
            return blockingShutdown_ ? FALSE : TRUE;
        case WM_ENDSESSION:
            if (wp && events_.sessionEnding) events_.sessionEnding();
            return 0;
        case WM_ERASEBKGND: {
            RECT r{};
            GetClientRect(hwnd_, &r);
            const Rgb bg = pageBackgroundRgb(dark_);
            HBRUSH brush = CreateSolidBrush(RGB(bg.r, bg.g, bg.b));
            FillRect(reinterpret_cast<HDC>(wp), &r, brush);
            DeleteObject(brush);
            return 1;
        }
        case WM_SETTINGCHANGE:
            // The user switched the apps' mode (or the system's colours changed).
            if (lp && lstrcmpW(reinterpret_cast<LPCWSTR>(lp), L"ImmersiveColorSet") == 0) followColourMode();
            return DefWindowProcW(hwnd_, msg, wp, lp);
        case WM_CLOSE:
            // Closing is the desktop window's to do: it stops the work first.
            if (events_.closeRequested) events_.closeRequested();
            return 0;
        default: return DefWindowProcW(hwnd_, msg, wp, lp);
    }
}

}  // namespace glimsor::win
