#pragma once
// The tool set's resizer: it decodes a JPEG, PNG or GIF (the first frame),
// turns it as its EXIF orientation says, resizes it and writes a .ppm (for
// the JPEG encoder) or a .png into the work folder, with the colour profile
// beside it. The engine asks for the picture; the program does the pixels.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/formats/format.hpp"
#include "engine/image_structure.hpp"
#include "engine/options.hpp"

namespace glimsor {

struct ResizeRequest {
    ResizeMode mode = ResizeMode::None;
    int width = 0;
    int height = 0;
    bool upscale = false;
    int orientation = 1;   // the EXIF orientation to apply first
    bool flatten = false;  // alpha on white (always, for a .ppm)
    std::string profile;   // where the input's colour profile goes; empty for nowhere
    int dpi = 0;           // a .png's density; 0 for none
    bool draft = false;    // a JPEG decoded only as far as a quick preview for the fit needs
    int bands = 0;         // every Nth band of 8 rows as stored (for an estimate); 0 for all
};

// The request the options make: their resize, nothing else.
ResizeRequest resizeRequestFor(const CompressOptions& o);

// Its command line, for `input` to `output` (".ppm" or ".png"), as the tools
// are given the names.
std::vector<std::string> resizerArgs(const ResizeRequest& r, const std::string& input, const std::string& output);

// Runs it in the plan's tools folder, on the opened input (or on `input`, a
// picture already in that folder); the size of the picture written, as the
// resizer reports it. A missing resizer is an error of its own.
Result<Dimensions> runResizer(const Encoding& e, const WorkPlan& plan, const ResizeRequest& r,
                              const std::string& output, const std::string& input = "");

// A quick picture of the JPEG open as `input`, for a preview: the resizer's
// draft of it within `box`, upright by `orientation`, as the bytes of a PNG.
// It is made in a private folder of the tool folder, which is gone when this
// returns, whatever the outcome.
Result<std::string> draftPicture(const std::string& toolDir, const File& input, int orientation, Dimensions box);

}  // namespace glimsor
