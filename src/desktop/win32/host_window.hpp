#pragma once
// The top-level Win32 window that holds the web view: title, an outer size
// given in device-independent pixels and scaled to its monitor's DPI, kept
// on the monitor's work area, a minimum size, centred, in the page's colour
// until it paints: light or dark as the user's mode for apps is, from the
// first frame, with a title bar to match.
#include <windows.h>

#include <functional>
#include <memory>

#include "common/error.hpp"
#include "desktop/window_identity.hpp"

namespace glimsor::win {

inline constexpr const wchar_t* kHostWindowClass = L"GlimsorHostWindow";
// The window's title, for Windows.
const wchar_t* hostWindowTitle();
// kWindowWidth and the rest are the window's outer size, frame included.

// The page's background colour ("#rrggbb") in the light or the dark mode,
// shown until the page paints.
struct Rgb {
    BYTE r, g, b;
};
Rgb pageBackgroundRgb(bool dark);
// The mode the user chose for apps (Settings, Personalisation, Colours).
bool appsUseDarkMode();

// The window's outer size for a client area of `width` x `height` DIPs at `dpi`.
SIZE outerSizeForClient(int width, int height, UINT dpi);

// Where the window opens on a monitor whose work area (the screen less the
// taskbar) is `work`, at `dpi`: its outer size, made smaller where the work
// area is smaller but never below the minimum, centred on the work area.
RECT initialWindowRect(const RECT& work, UINT dpi);

struct HostWindowEvents {
    std::function<void(const RECT& client)> resized;  // the area the web view fills
    std::function<void()> closeRequested;             // the user (or the system) asks to close
    std::function<void()> moved;                      // the window is moving or has moved
    std::function<void()> activated;                  // it became the active window (not by a minimise)
    std::function<void()> sessionEnding;              // the session ends: the process may be ended once this returns
};

class HostWindow {
public:
    // Created hidden; show() makes it visible.
    static Result<std::unique_ptr<HostWindow>> create(HostWindowEvents events);
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;
    ~HostWindow();

    HWND hwnd() const { return hwnd_; }
    void show();
    void hide();
    RECT clientRect() const;
    // The mode the window now follows, and the title bar it asked Windows for.
    bool dark() const { return dark_; }
    bool darkTitleBar() const { return darkTitleBar_; }
    // What Windows shows as the reason to wait when the user logs off or
    // shuts down, and while it is set, the window asks the session's end to
    // wait; nullptr: nothing to wait for.
    void setShutdownBlockReason(const wchar_t* reason);

private:
    explicit HostWindow(HostWindowEvents events) : events_(std::move(events)) {}
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
    // Takes the apps' mode as it is now: the title bar, and the colour behind the page.
    void followColourMode();

    HostWindowEvents events_;
    HWND hwnd_ = nullptr;
    bool blockingShutdown_ = false;
    bool dark_ = false;
    bool darkTitleBar_ = false;
};

}  // namespace glimsor::win
