// A GIF's first frame through stb_image.
#include <cstdio>
#include <memory>

#include <stb_image.h>

#include "readers.hpp"

namespace resizer {
namespace {

bool skip(std::FILE* file, long bytes) { return bytes == 0 || std::fseek(file, bytes, SEEK_CUR) == 0; }

// Sub-blocks up to their empty one; false when the file ends first.
bool skipSubBlocks(std::FILE* file) {
    for (;;) {
        const int size = std::fgetc(file);
        if (size == EOF) return false;
        if (size == 0) return true;
        if (!skip(file, size)) return false;
    }
}

// Whether the file holds the whole of its first frame. stb_image paints a
// frame that is cut short to its end without a word, so the blocks up to the
// end of the first image's data are walked first (no pixel is decoded here).
// A skip past the end succeeds, so a cut table or block shows as the next
// read failing.
bool firstFrameIsWhole(std::FILE* file) {
    unsigned char screen[13];
    if (std::fread(screen, 1, sizeof screen, file) != sizeof screen) return false;
    // The global colour table, when there is one.
    if ((screen[10] & 0x80) && !skip(file, 3L << ((screen[10] & 7) + 1))) return false;
    for (;;) {
        const int block = std::fgetc(file);
        if (block == 0x21) {  // an extension: its label, then sub-blocks
            if (std::fgetc(file) == EOF || !skipSubBlocks(file)) return false;
        } else if (block == 0x2c) {  // an image: descriptor, local table, code size, data
            unsigned char descriptor[9];
            if (std::fread(descriptor, 1, sizeof descriptor, file) != sizeof descriptor) return false;
            if ((descriptor[8] & 0x80) && !skip(file, 3L << ((descriptor[8] & 7) + 1))) return false;
            return std::fgetc(file) != EOF && skipSubBlocks(file);
        } else {
            return false;  // the end of the file, its trailer, or no GIF block
        }
    }
}

}  // namespace

Result<Picture> readGif(std::FILE* file, int orientation) {
    if (!firstFrameIsWhole(file)) return std::unexpected("GIF: the file ends before its first frame does");
    if (std::fseek(file, 0, SEEK_SET) != 0) return std::unexpected("cannot read the input from its start again");
    int width = 0, height = 0, channels = 0;
    const std::unique_ptr<unsigned char, void (*)(void*)> rgba(stbi_load_from_file(file, &width, &height, &channels, 4),
                                                               stbi_image_free);
    if (!rgba) return std::unexpected(std::string("GIF: ") + stbi_failure_reason());
    if (!fitsInMemory(width, height, 4)) return std::unexpected("GIF: the picture is too large");
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    bool opaque = true;
    for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = rgba.get()[i * 4 + 3] == 255;
    // A frame that uses no transparent colour is RGB, as a PNG without alpha.
    const int kept = opaque ? 3 : 4;
    Picture picture;
    UprightCanvas canvas(picture, width, height, kept, orientation);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * kept);
    for (int y = 0; y < height; ++y) {
        const unsigned char* from = rgba.get() + static_cast<std::size_t>(width) * 4 * y;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < kept; ++c) row[static_cast<std::size_t>(x) * kept + c] = from[x * 4 + c];
        canvas.putRow(y, row.data());
    }
    return picture;
}

}  // namespace resizer
