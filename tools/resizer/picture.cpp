/*
 * Limits the size of pixel buffers, thins a picture to some of its bands in place, and turns a
 * picture upright while its rows arrive. UprightCanvas sizes the output once, in its constructor;
 * putRow then writes straight into that buffer.
 */
#include "picture.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace resizer {

bool fitsInMemory(long long width, long long height, int channels) {
    // The product is taken in long long: 30000x20000 with 4 channels gives 2400000000 and is
    // refused instead of wrapping.
    return width > 0 && height > 0 && width * height * channels < INT_MAX;
}

void keepEveryNthBand(Picture& picture, int n) {
    int kept = 0;
    // With height 50 and n 3, bands start at rows 0, 24 and 48 and give 8, 8 and 2 rows, so 18 are
    // kept. n must be at least 1 for y to advance.
    for (int y = 0; y < picture.height; y += kBandRows * n) {
        const int rows = std::min(kBandRows, picture.height - y);
        // The first band is copied onto itself, which memcpy does not allow.
        std::memmove(picture.row(kept), picture.row(y), picture.rowBytes() * rows);
        kept += rows;
    }
    picture.height = kept;
    picture.pixels.resize(picture.rowBytes() * kept);
    picture.pixels.shrink_to_fit();
}

UprightCanvas::UprightCanvas(Picture& out, int storedWidth, int storedHeight, int channels, int orientation)
    : out_(out), width_(storedWidth), height_(storedHeight), channels_(channels), orientation_(orientation) {
    const bool turned = orientation >= 5;  // 5..8 swap width and height
    out.width = turned ? storedHeight : storedWidth;
    out.height = turned ? storedWidth : storedHeight;
    out.channels = channels;
    out.pixels.assign(out.rowBytes() * out.height, 0);
}

void UprightCanvas::putRow(int y, const unsigned char* row) {
    if (orientation_ == 1) {
        std::memcpy(out_.row(y), row, out_.rowBytes());
        return;
    }
    const int w = width_, h = height_, n = channels_;
    for (int x = 0; x < w; ++x) {
        // Where the stored pixel (x, y) is seen, as the EXIF orientation tags
        // define it (row 0 and column 0 of the stored picture).
        int ux = x, uy = y;
        // A stored 4x3 picture with orientation 6 becomes 3x4: its pixel (0, 0) lands at ux 2, uy
        // 0, the top right corner.
        switch (orientation_) {
            case 2: ux = w - 1 - x; break;
            case 3: ux = w - 1 - x, uy = h - 1 - y; break;
            case 4: uy = h - 1 - y; break;
            case 5: ux = y, uy = x; break;
            case 6: ux = h - 1 - y, uy = x; break;
            case 7: ux = h - 1 - y, uy = w - 1 - x; break;
            case 8: ux = y, uy = w - 1 - x; break;
            default: break;
        }
        std::memcpy(out_.row(uy) + static_cast<std::size_t>(ux) * n, row + static_cast<std::size_t>(x) * n, n);
    }
}

}  // namespace resizer
