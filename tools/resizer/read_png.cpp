// PNG through libpng, row by row unless it is interlaced.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>

#include "readers.hpp"

namespace resizer {
namespace {

struct PngDecoder {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
    ~PngDecoder() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

[[noreturn]] void stop(png_structp png, png_const_charp text) {
    auto* decoder = static_cast<PngDecoder*>(png_get_error_ptr(png));
    std::snprintf(decoder->message, sizeof decoder->message, "%s", text);
    png_longjmp(png, 1);
}

// Ancillary chunks that libpng skips (a bad CRC, a doubtful profile) do not
// change the pixels.
void ignore(png_structp, png_const_charp) {}

void expandToRgb8(png_structp png, png_infop info) {
    png_set_expand(png);  // palette to RGB, small greys to 8 bits, tRNS to alpha
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
}

std::vector<unsigned char> iccProfile(png_structp png, png_infop info) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (!png_get_iCCP(png, info, &name, &compression, &data, &length) || !data) return {};
    return std::vector<unsigned char>(data, data + length);
}

// Everything with a destructor lives in the caller: a longjmp out of libpng
// lands here and must skip none.
bool decode(PngDecoder& decoder, std::FILE* file, int orientation, Picture& out, std::vector<unsigned char>& rows,
            Failure& failure) {
    png_structp png = decoder.png;
    png_infop info = decoder.info;
    if (setjmp(png_jmpbuf(png))) {
        failure = std::string("PNG: ") + decoder.message;
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    expandToRgb8(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info);
    if ((channels != 3 && channels != 4) || png_get_bit_depth(png, info) != 8) {
        failure = "PNG: unexpected pixel layout";
        return false;
    }
    if (!fitsInMemory(width, height, channels)) {
        failure = "PNG: the picture is too large";
        return false;
    }
    UprightCanvas canvas(out, width, height, channels, orientation);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * channels;
    if (passes == 1) {
        rows.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, rows.data(), nullptr);
            canvas.putRow(y, rows.data());
        }
    } else {
        // The passes fill the whole picture in turn; it is turned afterwards.
        rows.resize(rowBytes * height);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, rows.data() + rowBytes * y, nullptr);
        for (png_uint_32 y = 0; y < height; ++y) canvas.putRow(y, rows.data() + rowBytes * y);
    }
    png_read_end(png, nullptr);
    out.icc = iccProfile(png, info);
    return true;
}

}  // namespace

Result<Picture> readPng(std::FILE* file, int orientation) {
    PngDecoder decoder;
    decoder.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &decoder, stop, ignore);
    if (decoder.png) decoder.info = png_create_info_struct(decoder.png);
    if (!decoder.info) return std::unexpected("not enough memory");
    Picture picture;
    std::vector<unsigned char> rows;
    Failure failure;
    if (!decode(decoder, file, orientation, picture, rows, failure)) return std::unexpected(failure);
    return picture;
}

}  // namespace resizer
