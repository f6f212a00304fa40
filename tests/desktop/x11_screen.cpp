/*
 * Finds a top-level X11 window by its title, reads the screen pixels at its place and can write
 * them out as a PNG. An id from findMapped goes to capture, and the resulting XFrame can be tested
 * with uniformColour or handed to savePng. Both looks share the one connection opened by the
 * constructor and return nothing when there is no display. A window that vanishes between two
 * calls shows up as a failed Xlib call, not as the end of the process.
 */
#include "desktop/x11_screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>

std::optional<uint32_t> XFrame::uniformColour() const {
    if (pixels.empty()) return std::nullopt;
    for (uint32_t p : pixels)
        if (p != pixels.front()) return std::nullopt;
    return pixels.front();
}

// Windows come and go while we look (the program makes and drops some while
// it starts); a look at one that has just gone is not an error of the test,
// and Xlib's default handler would end the process.
XScreenWatch::XScreenWatch() : display_(XOpenDisplay(nullptr)) {
    // The handler applies to the whole process, not just this connection. Xlib ignores its return
    // value; the failed call itself then reports zero or null.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XScreenWatch::~XScreenWatch() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<unsigned long> XScreenWatch::findMapped(const std::string& title) {
    auto* d = static_cast<Display*>(display_);
    if (!d) return std::nullopt;
    const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<unsigned long> found;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return std::nullopt;
    for (unsigned int i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* value = nullptr;
        // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read and compared.
        if (XGetWindowProperty(d, children[i], name, 0, 1024, False, utf8, &type, &format, &items, &after, &value) ==
                Success &&
            value) {
            const bool same = std::string(reinterpret_cast<char*>(value), items) == title;
            XFree(value);
            XWindowAttributes attrs{};
            // IsViewable also requires all ancestors to be mapped. Attributes are fetched for a
            // title match only, which spares a round trip per other window.
            if (same && XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
                found = children[i];
        }
    }
    if (children) XFree(children);
    return found;
}

std::optional<XFrame> XScreenWatch::capture(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    if (!d) return std::nullopt;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, window, &attrs)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    // The root's pixels there: the web view draws into windows of its own.
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, attrs.width, attrs.height, AllPlanes, ZPixmap);
    // Null also when part of the rectangle lies off the screen, since the server refuses such a
    // read.
    if (!image) return std::nullopt;
    XFrame frame{attrs.width, attrs.height, {}};
    frame.pixels.reserve(static_cast<size_t>(attrs.width) * attrs.height);
    // Row by row, as XFrame promises. The mask drops bits above 0xRRGGBB, which would otherwise
    // make equal colours compare unequal.
    for (int row = 0; row < attrs.height; ++row)
        for (int col = 0; col < attrs.width; ++col)
            frame.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row) & 0xFFFFFF));
    XDestroyImage(image);
    return frame;
}

bool savePng(const XFrame& frame, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(frame.width) * 3);
    // The null checks must come before png_jmpbuf, which dereferences png. Any later libpng error
    // jumps back here, so this branch cleans up for the writes below too.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const uint32_t p = frame.pixels[static_cast<size_t>(y) * frame.width + x];
            // The casts keep the low byte: 0x336699 becomes 0x33, 0x66, 0x99.
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a full disk may only show up here.
    return std::fclose(f) == 0;
}
