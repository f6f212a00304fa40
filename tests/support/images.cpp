/*
 * Makes pictures for the tests as JPEG, PNG and GIF files, and reads a JPEG back as plain RGB. The
 * writers draw on one shading function that depends only on position and channel, so equal
 * arguments give equal pixels. Two further functions work on encoded bytes in memory: one rebuilds
 * a still PNG as an animation, chunk by chunk, the other puts a marker into a JPEG's compressed
 * data. Writers throw when the file cannot be opened, while the reader returns an empty string.
 */
#include "support/images.hpp"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

namespace testing_support {

namespace {

// Smooth shading with soft stripes: compresses like a photo, quantises well.
unsigned char channel(int x, int y, int c) {
    // The waves add at most 90 + 30 to 128, so values stay between 8 and 248 and the clamp is only
    // a guard. The multiples of c shift the pattern per channel, so the picture is not grey.
    double v = 128 + 90 * std::sin((x + 13 * c) / 17.0) * std::cos((y - 7 * c) / 23.0) + 30 * std::sin((x + y) / 41.0);
    return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
}

// PNG stores its numbers with the highest byte first: 258 becomes 0, 0, 1, 2.
std::string be32(uint32_t v) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 255);
    return s;
}

uint32_t crc32Of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        crc ^= b;
        // One bit per step, low bit first. The subtraction turns that bit into a mask of all ones
        // or all zeros, so the polynomial is applied only when the bit was set.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The length counts the data alone, but the checksum covers the type as well.
std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32Of(type + data));
}

}  // namespace

// Repeats the one picture in every frame. The input must be a complete PNG with IHDR as its first
// chunk, since fixed offsets are used.
std::string animatedPng(const std::string& png, int frames) {
    // Signature and IHDR (25 bytes) first; the width and height are IHDR's first fields.
    const std::string head = png.substr(0, 33), size = png.substr(16, 8);
    std::string before, imageData, rest;
    // 33 is the 8 byte signature plus IHDR's 25. A chunk takes 12 bytes besides its data: length,
    // type and checksum.
    for (size_t at = 33; at + 12 <= png.size();) {
        const uint32_t len = static_cast<uint32_t>(static_cast<unsigned char>(png[at])) << 24 |
                             static_cast<unsigned char>(png[at + 1]) << 16 |
                             static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]);
        const std::string type = png.substr(at + 4, 4), whole = png.substr(at, 12 + len);
        // IDAT chunks are pieces of one compressed stream, so their data can be joined and written
        // as a single chunk. The others keep their side of it: a palette stays in front, IEND
        // stays last.
        if (type == "IDAT")
            imageData += png.substr(at + 8, len);
        else if (imageData.empty())
            before += whole;
        else
            rest += whole;
        at += 12 + len;
    }
    // Frame controls and fdAT chunks share this counter. Three frames give control 0, IDAT,
    // control 1, fdAT 2, control 3, fdAT 4.
    uint32_t sequence = 0;
    // Frame control: sequence, size, offset 0,0, 1/10 s, no disposal, no blending.
    auto control = [&] {
        return chunk("fcTL", be32(sequence++) + size + be32(0) + be32(0) + std::string("\0\1\0\x0A\0\0", 6));
    };
    // A control chunk ahead of IDAT makes the still picture the first frame; IDAT itself carries
    // no number.
    std::string out = head + chunk("acTL", be32(static_cast<uint32_t>(frames)) + be32(0)) + before + control() +
                      chunk("IDAT", imageData);
    for (int f = 1; f < frames; ++f) {
        out += control();
        // Kept apart from the control chunk's statement, as both advance the counter and the
        // operands of one sum have no fixed order.
        out += chunk("fdAT", be32(sequence++) + imageData);
    }
    return out + rest;
}

std::string withMarkerInsideScan(const std::string& jpeg) {
    // Skips the two byte start marker, then goes from segment to segment until the start of scan.
    // A stored length includes its own two bytes but not the marker, hence the extra 2.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at + 1]) != 0xDA)
        at += 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    // The scan has a header of its own; the compressed data begins after it.
    const size_t data =
        at + 2 + (static_cast<unsigned char>(jpeg[at + 2]) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
    size_t middle = data + (jpeg.size() - data) / 2;
    // Not between a 0xFF and what follows it.
    while (static_cast<unsigned char>(jpeg[middle - 1]) == 0xFF) ++middle;
    // 0xD3 is one of the restart markers, which belong in a scan only at set intervals.
    return jpeg.substr(0, middle) + "\xFF\xD3" + jpeg.substr(middle);
}

void writeJpeg(const std::string& path, int width, int height, int quality, bool progressive) {
    // The empty string selects the built-in shading.
    writeJpegRgb(path, width, height, {}, quality, progressive);
}

// The pixels are packed RGB, top row first, and must cover width x height x 3 bytes unless the
// string is empty, as the length is not checked.
void writeJpegRgb(const std::string& path, int width, int height, const std::string& rgb, int quality,
                  bool progressive) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The library's standard handler ends the whole process on a fatal error, so no return codes
    // are checked below.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set beforehand and resets the other parameters, so quality and
    // progression must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // The library advances next_scanline with each row written, so the loop keeps no counter.
    while (cinfo.next_scanline < cinfo.image_height) {
        int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t at = static_cast<size_t>((y * width + x) * 3 + c);
                row[static_cast<size_t>(x * 3 + c)] =
                    rgb.empty() ? channel(x, y, c) : static_cast<unsigned char>(rgb[at]);
            }
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

std::string readJpegRgb(const std::string& path, int& width, int& height) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Must come after the header is read, which picks a default, and before decompression starts.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    std::string rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, '\0');
    while (cinfo.output_scanline < cinfo.output_height) {
        // Rows are decoded straight into the result, which was sized in full beforehand.
        auto* row = reinterpret_cast<JSAMPLE*>(rgb.data() + static_cast<size_t>(cinfo.output_scanline) * width * 3);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return rgb;
}

void writePng(const std::string& path, int width, int height, bool alpha, int grain) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Weak deflate, as screenshots from many programs come: leaves room to shrink.
    png_set_compression_level(png, 1);
    const int channels = alpha ? 4 : 3;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(static_cast<size_t>(width * channels));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // A fixed hash of the place, so the same picture every time.
                const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u) ^
                                   (static_cast<uint32_t>(c) * 83492791u);
                // The top byte of the product, 0 to 255, is folded into -grain to grain. With
                // grain 3, 200 % 7 is 4, which gives 1.
                const int noise = grain > 0 ? static_cast<int>((h * 2654435761u) >> 24) % (2 * grain + 1) - grain : 0;
                row[static_cast<size_t>(x * channels + c)] =
                    static_cast<unsigned char>(std::clamp(channel(x, y, c) + noise, 0, 255));
            }
            // Opacity rises from 0 at the left edge to 255 at the right; the lower bound of 1
            // avoids dividing by zero in a picture one pixel wide.
            if (alpha)
                row[static_cast<size_t>(x * channels + 3)] =
                    static_cast<unsigned char>((x * 255) / std::max(1, width - 1));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void writeGif(const std::string& path, int width, int height, int frames) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    if (!gif) throw std::runtime_error("cannot write " + path);
    GifColorType colors[256];
    // Red equals the index, so all 256 colours differ: entry 100 is 100, 155, 44.
    for (int i = 0; i < 256; ++i)
        colors[i] = GifColorType{static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                                 static_cast<GifByteType>((i * 3) & 255)};
    ColorMapObject* map = GifMakeMapObject(256, colors);
    // Extensions, used below for looping and timing, exist only in the newer GIF version.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 8, 0, map);
    if (frames > 1) {
        // The sub-block number 1, then a two byte repeat count where 0 means for ever.
        unsigned char loop[] = {1, 0, 0};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int f = 0; f < frames; ++f) {
        // No flags, then the delay with its low byte first: 10 hundredths of a second.
        unsigned char gce[] = {0, 10, 0, 0};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
        EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
        for (int y = 0; y < height; ++y) {
            // The shading value serves as a palette index, and each frame moves the pattern 6
            // pixels so that successive frames differ.
            for (int x = 0; x < width; ++x) line[static_cast<size_t>(x)] = channel(x + 6 * f, y, 0);
            EGifPutLine(gif, line.data(), width);
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &err);
}

}  // namespace testing_support
