#pragma once
// Photos whose EXIF orientation asks viewers to turn them are turned for real
// before WebP conversion: most viewers ignore an orientation inside a WebP, so
// the pixels themselves must stand as the original is shown.
//
// The turning is jpegtran's lossless transform of the JPEG's coefficients. It
// moves whole blocks only, so a size that is not a whole number of MCUs would
// lose or garble its edge. Every scan that holds all components codes complete
// MCUs, though; raising the frame size in the header to the MCU-padded size
// lets jpegtran move those complete blocks, and the encoder then cuts the
// original area back out at its turned position. Nothing here decodes pixels.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "engine/image_structure.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"

namespace glimsor {

// What the header of a JPEG says, as far as turning it needs.
struct JpegLayout {
    int orientation = 1;  // EXIF IFD0 tag 274; 1 when absent or not 1..8
    uint16_t width = 0;
    uint16_t height = 0;
    int mcuWidth = 8;  // pixels
    int mcuHeight = 8;
    int64_t frameOffset = 0;    // file offset of the frame header's fields (after its length)
    bool turnable = false;      // 8-bit sequential or progressive frame, non-zero size
    bool wholeMcuScan = false;  // one sequential scan holding every component
    // The APP1..APP15 and COM segments, markers included, which cjpeg-mod
    // copies from a JPEG it reads into its result.
    int64_t copiedSegmentBytes = 0;
};

// Reads the segments before the first scan. nullopt when the file does not
// start like a JPEG or its header is malformed or has no frame before the scan.
std::optional<JpegLayout> readJpegLayout(const File& file);

// The picture's pixels as viewers show it: orientations 5..8 swap the sides.
Dimensions shownDimensions(const JpegLayout& layout);

// The orientation in a TIFF structure (an EXIF APP1 payload after "Exif\0\0"),
// either byte order; 1 when absent, malformed or out of range.
int exifOrientation(std::span<const unsigned char> tiff);

// jpegtran's switches for an orientation (2..8), and where the `width` x
// `height` picture lies in the turned `paddedWidth` x `paddedHeight` one.
struct Turn {
    std::vector<std::string> transform;
    int cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;
};
Turn planTurn(int orientation, int width, int height, int paddedWidth, int paddedHeight);

// What the WebP encoder reads: the input, or a turned copy in the work folder,
// with the area to keep ("-crop x y w h", empty for all of it).
struct EncoderSource {
    std::string arg;  // the name the encoder is given
    std::vector<std::string> cropArgs;
};

// Runs jpegtran in the work folder with these arguments, its standard output
// going to the given file.
using JpegtranRun = std::function<ProcessResult(std::vector<std::string> args, const File& out)>;

// For a JPEG whose orientation is not 1: turns it with `run` into a copy in
// `workFolder` (removed with that folder). Anything else comes back as it is,
// as `inputArg`. Failures carry their final text, "<kWebpFailed>: <tool
// output>\n<cause>", or the missing tool's message when `jpegtran` is missing.
Result<EncoderSource> uprightSource(const File& input, const std::string& inputArg, const File& workFolder,
                                    const std::string& jpegtran, const JpegtranRun& run);

}  // namespace glimsor
