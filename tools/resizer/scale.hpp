#pragma once
// The size a picture is scaled to, the scaling itself, and flattening.
#include "picture.hpp"

namespace resizer {

enum class Fitting { none, fit, exact };

struct Target {
    Fitting fitting = Fitting::none;
    int width = 0, height = 0;
    bool upscale = false;  // fit only: may enlarge
};

// The part of the picture that is kept (as fractions of its width and
// height) and the size it is scaled to.
struct Plan {
    int width = 0, height = 0;
    double left = 0, top = 0, right = 1, bottom = 1;
};

Plan planScale(int width, int height, const Target& target);

// The picture scaled by the plan, in linear light, its alpha premultiplied
// while it is filtered. A plan that keeps everything at its size is a copy.
Result<Picture> scale(Picture picture, const Plan& plan);

// Puts an RGBA picture on white (in place); an RGB one stays as it is.
void flattenOnWhite(Picture& picture);

}  // namespace resizer
