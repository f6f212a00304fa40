#pragma once
// What the screen shows: top-level windows found by title and their pixels,
// looked at many times a second. Kept apart from the tests: Xlib's macros
// clash with GoogleTest.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the screen shows where a window is, as 0xRRGGBB pixels row by row.
struct XFrame {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // The one colour of every pixel, or nothing when there are several.
    std::optional<uint32_t> uniformColour() const;
};

// Watches the screen for a top-level window by its title (_NET_WM_NAME), with
// one connection to the X server for many quick looks.
class XScreenWatch {
public:
    XScreenWatch();
    ~XScreenWatch();
    XScreenWatch(const XScreenWatch&) = delete;
    XScreenWatch& operator=(const XScreenWatch&) = delete;

    // The window with this title once it is mapped and viewable.
    std::optional<unsigned long> findMapped(const std::string& title);
    std::optional<XFrame> capture(unsigned long window);

private:
    void* display_ = nullptr;
};

bool savePng(const XFrame& frame, const std::string& path);
