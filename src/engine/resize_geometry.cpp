/*
 * Works out target sizes and crop areas by arithmetic alone, without touching a picture. Both
 * scale from the two side ratios: fitWithin takes the smaller so that the whole picture fits,
 * coverArea the larger so that the box is filled.
 */
#include "engine/resize_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace glimsor {

// 4000x3000 in a 1920x1080 box has ratios 0.48 and 0.36; the smaller gives 1440x1080.
Dimensions fitWithin(Dimensions picture, int boxWidth, int boxHeight, bool upscale) {
    if (picture.width <= 0 || picture.height <= 0) return picture;
    double scale =
        std::min(static_cast<double>(boxWidth) / picture.width, static_cast<double>(boxHeight) / picture.height);
    if (!upscale) scale = std::min(scale, 1.0);
    // A very thin picture could round to 0 pixels, hence the lower bound of 1.
    const auto side = [&](int n, int most) { return std::clamp(static_cast<int>(std::lround(n * scale)), 1, most); };
    return {side(picture.width, std::max(boxWidth, 1)), side(picture.height, std::max(boxHeight, 1))};
}

Dimensions resizedDimensions(const CompressOptions& o, Dimensions size) {
    if (o.Resize == ResizeMode::Fit) return fitWithin(size, o.ResizeWidth, o.ResizeHeight, o.AllowUpscale);
    if (o.Resize == ResizeMode::Exact) return {o.ResizeWidth, o.ResizeHeight};
    return size;
}

Area coverArea(Dimensions picture, int width, int height) {
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0)
        return {0, 0, picture.width, picture.height};
    // Wider than asked: the sides go; taller: top and bottom.
    const double scale =
        std::max(static_cast<double>(width) / picture.width, static_cast<double>(height) / picture.height);
    // Dividing by the scale turns the box back into picture pixels: 4000x3000 cut for 400x400
    // keeps 3000x3000, starting at x 500.
    const int w = std::clamp(static_cast<int>(std::lround(width / scale)), 1, picture.width);
    const int h = std::clamp(static_cast<int>(std::lround(height / scale)), 1, picture.height);
    return {(picture.width - w) / 2, (picture.height - h) / 2, w, h};
}

}  // namespace glimsor
