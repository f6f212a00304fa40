#include "engine/options.hpp"

namespace glimsor {

CompressOptions DefaultOptions() {
    CompressOptions o;
    o.OutputMode = OutputMode::Replace;
    o.OutputDir.clear();
    o.Format = CompressFormat::Original;
    o.JpegQuality = 67;
    o.PngQualityMin = 10;
    o.PngQualityMax = 98;
    o.GifLossy = 30;
    o.Threads = 4;
    return o;
}

}  // namespace glimsor
