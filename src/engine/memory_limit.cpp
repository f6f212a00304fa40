#include <algorithm>

#include "engine/compressor.hpp"
#include "platform/system.hpp"

namespace glimsor {

// Every tool run gets an address-space ceiling. A hostile header (a JPEG or GIF
// claiming 64000x64000 pixels, a PNG bomb) otherwise makes a tool allocate
// gigabytes before it fails, and the desktop mode runs four tools at once.
//
// A quarter of physical memory, within [1 GiB, 2 GiB]. Measured address space
// each tool needs (peak resident size is close to it):
//   cjpeg-mod, 100 MP progressive JPEG: 1.70 GiB with 4:4:4 sampling, 1.42 GiB
//     with 4:2:0 (it holds the coefficients of the input and of the output);
//   cwebp, 100 MP photo: lossy 0.9 GB; lossless 4.4 GB (45 bytes a pixel, so
//     lossless WebP stops near 45 MP at 2 GiB, and no ceiling that stops the
//     bombs below would allow 100 MP);
//   pngquant-mod, advpng, advdef, 35 MP PNG: under 0.2 GB each;
//   gifsicle and gif2webp, 1920x1080 GIF of 60 frames: under 0.21 GB;
//   resizer, progressive JPEG with 4:4:4 sampling scaled to 1920: 50 MP
//     0.45 GB, 100 MP 0.88 GB (libjpeg's coefficients and one upright copy
//     of the pixels).
// The cap sits below what the bombs of the bug report need before their first
// pixel, so they fail in milliseconds: the PNG of 25200x33300 is 2.4 GB of RGB
// in cwebp (at 3 GiB it decodes for 10-17 s first); the truncated GIF of
// 65308x65386 is 4.07 GB in gifsicle (at 4 GiB it fits and runs for minutes);
// the JPEG of 64250x64250 wants about 24 GB. The floor keeps four parallel runs
// within memory on small machines; it costs them the largest photos (a 4 GiB
// machine gets 1 GiB: progressive JPEGs up to about 60 MP). Every machine with
// 7 GiB or more compresses 100 MP progressive JPEGs.
//
// The CPU-time ceiling of the tool runs (10 minutes, set in formats/encoding.cpp) is for
// what memory cannot catch: a 1.3 KB GIF of 20 frames claiming 4000x4000 each
// keeps gifsicle busy for 14 CPU seconds at 80 MB, and a hundred times the
// frames would take hours. The slowest real work measured stays well below it:
// lossless WebP of a 60-frame 1080p GIF 137 s, of a 35 MP photo 126 s (about
// 45 MP is the most the memory ceiling lets through); advdef, whose pass is
// optional, loses only its gain when stopped.
uint64_t toolMemoryLimit() {
    static const uint64_t limit = [] {
        constexpr uint64_t GiB = 1ull << 30;
        uint64_t phys = physicalMemoryBytes();
        if (phys == 0) phys = 4 * GiB;
        return std::clamp<uint64_t>(phys / 4, 1 * GiB, 2 * GiB);
    }();
    return limit;
}

}  // namespace glimsor
