/*
 * Corrects out-of-range option numbers in place instead of rejecting them; MaxSize and MinSize
 * pass through unchanged.
 */
#include "engine/options.hpp"

#include <algorithm>
#include <utility>

namespace glimsor {

CompressOptions DefaultOptions() { return CompressOptions{}; }

void clampNumbers(CompressOptions& o) {
    const auto clamp = [](int& v, NumberRange r) { v = std::clamp(v, r.min, r.max); };
    clamp(o.JpegQuality, kJpegQualityRange);
    clamp(o.PngQualityMin, kPngQualityRange);
    clamp(o.PngQualityMax, kPngQualityRange);
    // Both ends are already in range, so swapping keeps them valid: 90 and 20 become 20 and 90.
    if (o.PngQualityMax < o.PngQualityMin) std::swap(o.PngQualityMin, o.PngQualityMax);
    clamp(o.GifLossy, kGifLossyRange);
    clamp(o.Threads, kThreadsRange);
    // Without a resize, clamping would turn the default 0 sides into 1.
    if (hasResize(o)) {
        clamp(o.ResizeWidth, kResizePixelsRange);
        clamp(o.ResizeHeight, kResizePixelsRange);
    }
    clamp(o.Dpi, kDpiRange);
}

}  // namespace glimsor
