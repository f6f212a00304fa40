/*
 * Each call opens its own connection to the X server, handles the one window it is given and
 * closes the connection again, so no state carries over between calls.
 */
#include "desktop/x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

std::optional<XWindowFacts> describeXWindow(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return std::nullopt;
    std::optional<XWindowFacts> facts;
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, window, &attrs)) {
        facts = XWindowFacts{attrs.width, attrs.height, 0, 0};
        XSizeHints hints{};
        long supplied = 0;
        // A window can have hints without a minimum size; the flag tells, and without it both
        // minimums stay 0.
        if (XGetWMNormalHints(d, window, &hints, &supplied) && (hints.flags & PMinSize)) {
            facts->minWidth = hints.min_width;
            facts->minHeight = hints.min_height;
        }
    }
    XCloseDisplay(d);
    return facts;
}

bool sendDeleteWindow(unsigned long window) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // The result says only that the request went out, not that the window closed.
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return true;
}
