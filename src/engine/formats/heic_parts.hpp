#pragma once
// The parts of a HEIC conversion that need no tool: what the decoder said,
// the metadata put into the JPEG it became, the size of a WebP, and the
// row's note. Pure, so that the tests can feed them anything.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.hpp"

namespace glimsor {

// heif-decode's report: the size of the upright picture it wrote, and what
// else the file held that the conversion leaves out.
struct DecodedSize {
    int width = 0;
    int height = 0;
    int otherImages = 0;
    int thumbnails = 0;
    int depth = 0;
    int auxiliary = 0;           // gain maps, mattes and the like
    bool alpha = false;          // written as a PNG with alpha, for the flattening
    bool unknownColour = false;  // described in a way no profile carries over
};
std::optional<DecodedSize> readDecodedSize(const std::string& toolOutput);

// What goes into the JPEG: the ICC profile, EXIF as a TIFF structure, XMP;
// each empty when the photo has none.
struct JpegMetadata {
    std::vector<unsigned char> icc, exif, xmp;
};
// `jpeg` with the metadata as the segments a camera writes (APP1 "Exif",
// APP1 XMP, APP2 "ICC_PROFILE" in as many chunks as it needs) after its
// SOI and JFIF header. A block too large for one segment is left out.
// nullopt when `jpeg` does not start like a JPEG.
std::optional<std::vector<unsigned char>> withMetadata(const std::vector<unsigned char>& jpeg,
                                                       const JpegMetadata& meta);

// A WebP's canvas size from its first chunk (VP8, VP8L or VP8X).
std::optional<std::pair<int, int>> webpSize(const File& file);

// "HEIC → JPEG", what was left out, and whether the colours may differ.
std::string conversionNote(bool webp, const DecodedSize& decoded);

}  // namespace glimsor
