// A binary PPM (the engine's own pictures between tools) through stb_image.
#include <cctype>
#include <cstdio>
#include <memory>

#include <stb_image.h>

#include "readers.hpp"

namespace resizer {
namespace {

// Whether the file holds every pixel its header promises: stb_image fills a
// picture that is cut short with whatever its buffer held, without a word.
bool isWhole(std::FILE* file) {
    long width = 0, height = 0, maximum = 0;
    if (std::fscanf(file, "P6 %ld %ld %ld", &width, &height, &maximum) != 3 || maximum <= 0 || maximum > 255)
        return false;
    if (!std::isspace(std::fgetc(file))) return false;
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long end = std::ftell(file);
    return width > 0 && height > 0 && end - start >= 3LL * width * height;
}

}  // namespace

Result<Picture> readPpm(std::FILE* file, int orientation) {
    if (!isWhole(file)) return std::unexpected("PPM: not a whole binary PPM");
    if (std::fseek(file, 0, SEEK_SET) != 0) return std::unexpected("cannot read the input from its start again");
    int width = 0, height = 0, channels = 0;
    const std::unique_ptr<unsigned char, void (*)(void*)> rgb(stbi_load_from_file(file, &width, &height, &channels, 3),
                                                              stbi_image_free);
    if (!rgb) return std::unexpected(std::string("PPM: ") + stbi_failure_reason());
    if (!fitsInMemory(width, height, 3)) return std::unexpected("PPM: the picture is too large");
    Picture picture;
    UprightCanvas canvas(picture, width, height, 3, orientation);
    for (int y = 0; y < height; ++y) canvas.putRow(y, rgb.get() + static_cast<std::size_t>(width) * 3 * y);
    return picture;
}

}  // namespace resizer
