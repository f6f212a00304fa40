#pragma once
// Where a resize puts a picture, for the tools that resize it themselves
// (gifsicle, cwebp), so that their results are the sizes the resizer gives.
#include "engine/image_structure.hpp"
#include "engine/options.hpp"

namespace glimsor {

// Within `boxWidth` x `boxHeight`, keeping the aspect ratio, at least one
// pixel a side; never larger than the picture unless `upscale`.
Dimensions fitWithin(Dimensions picture, int boxWidth, int boxHeight, bool upscale);

// The dimensions the options' resize gives a picture of `size`.
Dimensions resizedDimensions(const CompressOptions& o, Dimensions size);

// The centred part of the picture with the aspect ratio of `width` x
// `height`: what an exact resize keeps before it scales.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
};
Area coverArea(Dimensions picture, int width, int height);

}  // namespace glimsor
