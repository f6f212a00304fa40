#pragma once
// What the X server knows of a window, asked directly. Kept apart from the
// tests: Xlib's macros (None, Status...) clash with GoogleTest.
#include <optional>

struct XWindowFacts {
    int width = 0, height = 0;        // as the X server has it
    int minWidth = 0, minHeight = 0;  // the size hint a window manager honours; 0 when unset
};

std::optional<XWindowFacts> describeXWindow(unsigned long window);

// Asks an X window to close the way a window manager does when the user clicks
// its close button (WM_DELETE_WINDOW). False when the display cannot be opened.
bool sendDeleteWindow(unsigned long window);
