#include "scale.hpp"

#include <algorithm>
#include <cstdint>

#include <stb_image_resize.h>

namespace resizer {
namespace {

// `size` * num / den, to the nearest whole pixel, at least one.
int scaled(int64_t size, int64_t num, int64_t den) {
    return static_cast<int>(std::max<int64_t>(1, (2 * size * num + den) / (2 * den)));
}

}  // namespace

Plan planScale(int width, int height, const Target& target) {
    Plan plan{width, height};
    const int64_t w = width, h = height, tw = target.width, th = target.height;
    if (target.fitting == Fitting::fit) {
        if (!target.upscale && w <= tw && h <= th) return plan;
        // The side that meets its bound first decides.
        if (w * th >= h * tw) {
            plan.width = target.width;
            plan.height = std::min(target.height, scaled(h, tw, w));
        } else {
            plan.height = target.height;
            plan.width = std::min(target.width, scaled(w, th, h));
        }
    } else if (target.fitting == Fitting::exact) {
        plan.width = target.width;
        plan.height = target.height;
        // Cover the target, then keep the centre of the side that overflows.
        if (w * th > h * tw) {
            const double kept = static_cast<double>(h * tw) / static_cast<double>(th * w);
            plan.left = (1 - kept) / 2;
            plan.right = 1 - plan.left;
        } else if (w * th < h * tw) {
            const double kept = static_cast<double>(w * th) / static_cast<double>(tw * h);
            plan.top = (1 - kept) / 2;
            plan.bottom = 1 - plan.top;
        }
    }
    return plan;
}

Result<Picture> scale(Picture picture, const Plan& plan) {
    const bool whole = plan.left == 0 && plan.top == 0 && plan.right == 1 && plan.bottom == 1;
    if (whole && plan.width == picture.width && plan.height == picture.height) return picture;
    if (!fitsInMemory(plan.width, plan.height, picture.channels))
        return std::unexpected("the result would be too large");
    Picture out;
    out.width = plan.width;
    out.height = plan.height;
    out.channels = picture.channels;
    out.icc = std::move(picture.icc);
    out.pixels.assign(out.rowBytes() * out.height, 0);
    // Mitchell when shrinking, Catmull-Rom (sharper, no blur at 1:1) when enlarging.
    const bool shrinks = static_cast<double>(plan.width) < picture.width * (plan.right - plan.left);
    const stbir_filter filter = shrinks ? STBIR_FILTER_MITCHELL : STBIR_FILTER_CATMULLROM;
    const int alpha = picture.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
    // Without STBIR_FLAG_ALPHA_PREMULTIPLIED the scaler weighs each pixel by
    // its alpha (premultiplies, filters, divides again): straight alpha in,
    // straight alpha out, and no colour of invisible pixels bleeds in.
    const int ok = stbir_resize_region(picture.pixels.data(), picture.width, picture.height,
                                       static_cast<int>(picture.rowBytes()), out.pixels.data(), out.width, out.height,
                                       static_cast<int>(out.rowBytes()), STBIR_TYPE_UINT8, picture.channels, alpha, 0,
                                       STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter, filter, STBIR_COLORSPACE_SRGB,
                                       nullptr, static_cast<float>(plan.left), static_cast<float>(plan.top),
                                       static_cast<float>(plan.right), static_cast<float>(plan.bottom));
    if (!ok) return std::unexpected("not enough memory to scale the picture");
    return out;
}

void flattenOnWhite(Picture& picture) {
    if (picture.channels != 4) return;
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * picture.height;
    unsigned char* p = picture.pixels.data();
    for (std::size_t i = 0; i < pixels; ++i) {
        const unsigned a = p[i * 4 + 3];
        for (int c = 0; c < 3; ++c)
            p[i * 3 + c] = static_cast<unsigned char>((p[i * 4 + c] * a + 255 * (255 - a) + 127) / 255);
    }
    picture.channels = 3;
    picture.pixels.resize(pixels * 3);
}

}  // namespace resizer
