#pragma once
// The picture the resizer works on: 8-bit RGB or RGBA rows, upright, and the
// colour profile its file carried.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

namespace resizer {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;  // 3 (RGB) or 4 (RGBA, straight alpha)
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> icc;  // empty when the file had none

    std::size_t rowBytes() const { return static_cast<std::size_t>(width) * channels; }
    unsigned char* row(int y) { return pixels.data() + rowBytes() * y; }
};

// What went wrong, in one line.
using Failure = std::string;
template <typename T>
using Result = std::expected<T, Failure>;

// Pixel buffers stay below 2 GiB: the scaler addresses rows with int, and the
// tools' address-space ceiling is at most that anyway.
bool fitsInMemory(long long width, long long height, int channels);

// The rows of a band of keepEveryNthBand: a row of the 8x8 blocks that an
// encoder sampling 1x1 codes.
constexpr int kBandRows = 8;

// Keeps every `n`th band of 8 rows, from the first: the same rows, and so
// the same 8x8 blocks, as the whole picture has there.
void keepEveryNthBand(Picture& picture, int n);

// Puts the rows of a picture as stored into `out` turned upright by an EXIF
// orientation (1..8), row by row as a decoder hands them over, so that no
// second copy of a large picture is needed.
class UprightCanvas {
public:
    // Sizes `out` for the upright picture (may throw std::bad_alloc).
    UprightCanvas(Picture& out, int storedWidth, int storedHeight, int channels, int orientation);
    void putRow(int y, const unsigned char* row);

private:
    Picture& out_;
    int width_, height_, channels_, orientation_;
};

}  // namespace resizer
