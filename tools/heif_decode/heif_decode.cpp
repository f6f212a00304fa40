// heif-decode: the primary picture of a HEIF file (HEIC, and AVIF where the
// library has an AV1 decoder) as an 8-bit picture that cjpeg-mod and cwebp
// read, and its colour profile and metadata as files of their own. Glue over
// libheif (libde265 decodes HEVC) and libpng: it codes no image itself.
//
//   heif-decode [--icc=FILE] [--exif=FILE] [--xmp=FILE] INPUT OUTPUT
//     OUTPUT ".ppm": 8-bit RGB (alpha dropped); ".png": 8-bit RGB or RGBA,
//            with the ICC profile as iCCP
//     --icc   the file's ICC profile (no file when it has none)
//     --exif  its EXIF as a TIFF structure, orientation set to 1: the
//             picture is written with its rotation and mirroring applied
//     --xmp   its XMP packet
//   Success: exit 0; stdout "WIDTHxHEIGHT", then, when the file holds more
//   than the primary picture, "left images=N thumbnails=N depth=N auxiliary=N".
//   Failure: exit 1 and one line on stderr.
#include <libheif/heif.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "heif-decode: %s\n", what.c_str());
    std::exit(1);
}

void check(const heif_error& e, const char* doing) {
    if (e.code != heif_error_Ok) die(std::string(doing) + ": " + (e.message ? e.message : "unknown error"));
}

struct Options {
    std::string input, output, icc, exif, xmp;
};

bool takeValue(const char* arg, const char* name, std::string& into) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    into = arg + n;
    return true;
}

bool endsWith(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

Options readArguments(int argc, char** argv) {
    Options o;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (takeValue(a, "--icc=", o.icc) || takeValue(a, "--exif=", o.exif) || takeValue(a, "--xmp=", o.xmp)) continue;
        if (a[0] == '-' && a[1] == '-') die(std::string("unknown switch ") + a);
        paths.emplace_back(a);
    }
    if (paths.size() != 2) die("usage: heif-decode [--icc=FILE] [--exif=FILE] [--xmp=FILE] INPUT OUTPUT");
    o.input = paths[0];
    o.output = paths[1];
    if (!endsWith(o.output, ".ppm") && !endsWith(o.output, ".png")) die("OUTPUT must end in .ppm or .png");
    return o;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) die("cannot create " + path);
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) die("cannot write " + path);
}

// ---- metadata -----------------------------------------------------------------

// The first block of a type (and content type, when given).
Bytes metadataBlock(const heif_image_handle* h, const char* type, const char* contentType) {
    const int n = heif_image_handle_get_number_of_metadata_blocks(h, type);
    if (n <= 0) return {};
    std::vector<heif_item_id> ids(static_cast<size_t>(n));
    heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), n);
    for (heif_item_id id : ids) {
        if (contentType && std::strcmp(heif_image_handle_get_metadata_content_type(h, id), contentType) != 0) continue;
        Bytes data(heif_image_handle_get_metadata_size(h, id));
        if (data.empty()) continue;
        check(heif_image_handle_get_metadata(h, id, data.data()), "reading metadata");
        return data;
    }
    return {};
}

uint32_t read16(const uint8_t* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t read32(const uint8_t* p, bool big) {
    return big ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3])
               : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// Sets IFD0's orientation tag (274, a SHORT) to 1 where it is present and
// within the structure; anything malformed is left as it is.
void setOrientationUpright(Bytes& tiff) {
    if (tiff.size() < 8) return;
    const bool big = tiff[0] == 'M';
    if (!big && tiff[0] != 'I') return;
    const uint32_t ifd = read32(&tiff[4], big);
    if (ifd > tiff.size() - 2) return;
    const uint32_t count = read16(&tiff[ifd], big);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + size_t{12} * i;
        if (at + 12 > tiff.size()) return;
        if (read16(&tiff[at], big) != 274 || read16(&tiff[at + 2], big) != 3) continue;
        tiff[at + 8] = big ? 0 : 1;
        tiff[at + 9] = big ? 1 : 0;
    }
}

// HEIF's EXIF block starts with the offset of the TIFF header from its end.
Bytes exifTiff(const heif_image_handle* h) {
    Bytes block = metadataBlock(h, "Exif", nullptr);
    if (block.size() < 4) return {};
    const uint64_t skip = uint64_t{4} + read32(block.data(), true);
    if (skip >= block.size()) return {};
    Bytes tiff(block.begin() + static_cast<std::ptrdiff_t>(skip), block.end());
    setOrientationUpright(tiff);
    return tiff;
}

Bytes iccProfile(const heif_image_handle* h) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(h);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    Bytes icc(heif_image_handle_get_raw_color_profile_size(h));
    if (icc.empty()) return {};
    check(heif_image_handle_get_raw_color_profile(h, icc.data()), "reading the colour profile");
    return icc;
}

// ---- pixels -------------------------------------------------------------------

struct Picture {
    const uint8_t* rows = nullptr;
    int stride = 0, width = 0, height = 0;
    bool alpha = false;
};

void writePpm(const std::string& path, const Picture& p) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) die("cannot create " + path);
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", p.width, p.height) > 0;
    for (int y = 0; ok && y < p.height; ++y)
        ok = std::fwrite(p.rows + static_cast<size_t>(y) * p.stride, 3, static_cast<size_t>(p.width), f) ==
             static_cast<size_t>(p.width);
    if (std::fclose(f) != 0 || !ok) die("cannot write " + path);
}

void pngFailed(png_structp, png_const_charp message) { die(std::string("PNG: ") + message); }

void writePng(const std::string& path, const Picture& p, const Bytes& icc) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) die("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) die("PNG: out of memory");
    png_init_io(png, f);
    // A profile that libpng's checks refuse is left out, not the picture.
    png_set_benign_errors(png, 1);
    // The next tool reads it once: speed over size.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), 8,
                 p.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    if (!icc.empty()) {
        png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
    }
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y) png_write_row(png, p.rows + static_cast<size_t>(y) * p.stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) die("cannot write " + path);
}

// ---- what else the file holds -------------------------------------------------

void printLeftOut(heif_context* ctx, const heif_image_handle* primary) {
    const int images = heif_context_get_number_of_top_level_images(ctx) - 1;
    const int thumbnails = heif_image_handle_get_number_of_thumbnails(primary);
    const int depth = heif_image_handle_has_depth_image(primary) ? 1 : 0;
    const int auxiliary = heif_image_handle_get_number_of_auxiliary_images(
        primary, LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH);
    if (images > 0 || thumbnails > 0 || depth > 0 || auxiliary > 0)
        std::printf("left images=%d thumbnails=%d depth=%d auxiliary=%d\n", images > 0 ? images : 0, thumbnails, depth,
                    auxiliary);
}

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = readArguments(argc, argv);
    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx) die("out of memory");
    check(heif_context_read_from_file(ctx.get(), o.input.c_str(), nullptr), "reading the file");
    heif_image_handle* raw = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw), "finding the primary picture");
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw);

    const bool png = endsWith(o.output, ".png");
    const bool alpha = png && heif_image_handle_has_alpha_channel(handle.get());
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(heif_decoding_options_alloc(),
                                                                                          heif_decoding_options_free);
    // A 10- or 12-bit picture comes out in 8 bits, its lowest bits dropped: this
    // libheif has no dithering.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()),
          "decoding");
    std::unique_ptr<heif_image, ImageFree> image(decoded);

    Picture p;
    p.rows = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &p.stride);
    p.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    p.height = heif_image_get_height(image.get(), heif_channel_interleaved);
    p.alpha = alpha;
    if (!p.rows || p.width <= 0 || p.height <= 0) die("decoding: no picture");
    if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) die("decoding: not 8 bits");

    const Bytes icc = iccProfile(handle.get());
    if (png)
        writePng(o.output, p, icc);
    else
        writePpm(o.output, p);
    if (!o.icc.empty() && !icc.empty()) writeFile(o.icc, icc.data(), icc.size());
    if (!o.exif.empty())
        if (const Bytes exif = exifTiff(handle.get()); !exif.empty()) writeFile(o.exif, exif.data(), exif.size());
    if (!o.xmp.empty())
        if (const Bytes xmp = metadataBlock(handle.get(), "mime", "application/rdf+xml"); !xmp.empty())
            writeFile(o.xmp, xmp.data(), xmp.size());
    std::printf("%dx%d\n", p.width, p.height);
    printLeftOut(ctx.get(), handle.get());
    return 0;
}
