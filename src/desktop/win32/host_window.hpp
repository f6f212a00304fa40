#pragma once
// The top-level Win32 window that holds the web view: title, a client area
// given in device-independent pixels and scaled to its monitor's DPI, a
// minimum size, centred on its monitor, in the page's colour until it paints.
#include <windows.h>

#include <functional>
#include <memory>

#include "common/error.hpp"

namespace glimsor::win {

inline constexpr const wchar_t* kHostWindowTitle = L"Glimsor - 图片压缩工具";
inline constexpr const wchar_t* kHostWindowClass = L"GlimsorHostWindow";
// Client area, in device-independent pixels (96 per inch).
inline constexpr int kClientWidth = 490;
inline constexpr int kClientHeight = 800;
inline constexpr int kMinClientWidth = 400;
inline constexpr int kMinClientHeight = 600;

// The page's background colour ("#rrggbb"), shown until the page paints.
struct Rgb {
    BYTE r, g, b;
};
Rgb pageBackgroundRgb();

// The window's outer size for a client area of `width` x `height` DIPs at `dpi`.
SIZE outerSizeForClient(int width, int height, UINT dpi);

struct HostWindowEvents {
    std::function<void(const RECT& client)> resized;  // the area the web view fills
    std::function<void()> closeRequested;             // the user (or the system) asks to close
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

private:
    explicit HostWindow(HostWindowEvents events) : events_(std::move(events)) {}
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

    HostWindowEvents events_;
    HWND hwnd_ = nullptr;
};

}  // namespace glimsor::win
