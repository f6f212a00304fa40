#pragma once
// A JPEG at 1/8 of its size, from the DC coefficients alone: each 8×8 block
// becomes one pixel of its mean colour, which is what a box filter would give.
// No coefficient is kept beyond one per block, so a 50-megapixel photo takes
// a few megabytes, and of a progressive JPEG only its first scans are read.
// Huffman-coded 8-bit JPEGs, grey or YCbCr (or Adobe RGB); anything else, or
// anything that does not add up, gives nullopt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimsor {

struct JpegPreview {
    int width = 0;  // of the preview, upright
    int height = 0;
    std::vector<uint8_t> rgb;  // width × height × 3, rows top down
    int fullWidth = 0;         // of the picture, upright
    int fullHeight = 0;
};

// `jpeg` may end after any scan (with or without its end-of-image marker).
// The preview is turned as the picture's EXIF orientation says, as a web view
// shows the picture.
std::optional<JpegPreview> decodeJpegPreview(std::string_view jpeg);

// A wide×high picture's RGB pixels, as stored, turned upright by an EXIF
// orientation (1 to 8); its full size is left to the caller.
JpegPreview uprightPreview(std::vector<uint8_t> rgb, int wide, int high, int orientation);

// A 24-bit BMP of the preview, which every web view decodes.
std::string previewAsBmp(const JpegPreview& preview);

}  // namespace glimsor
