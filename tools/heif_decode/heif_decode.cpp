// heif-decode: the primary picture of a HEIF file (HEIC, and AVIF where the
// library has an AV1 decoder) as an 8-bit picture that cjpeg-mod and cwebp
// read, and its colour profile and metadata as files of their own. Glue over
// libheif (libde265 decodes HEVC), Little CMS and libpng: it codes no image
// itself.
//
//   heif-decode [--icc=FILE] [--exif=FILE] [--xmp=FILE] [--alpha-png=FILE] INPUT OUTPUT
//     OUTPUT ".ppm": 8-bit RGB (alpha dropped); ".png": 8-bit RGB or RGBA,
//            with the ICC profile as iCCP
//     --alpha-png  where a picture with alpha goes instead of a .ppm OUTPUT,
//             as an RGBA PNG, so that the next tool can flatten it
//     --icc   the file's ICC profile; where it has only an nclx description,
//             the ICC profile that describes the same colours (Little CMS
//             makes it); no file for sRGB or when it has neither
//     --exif  its EXIF as a TIFF structure, orientation set to 1: the
//             picture is written with its rotation and mirroring applied
//     --xmp   its XMP packet
//   Success: exit 0; stdout "WIDTHxHEIGHT", then, when the file holds more
//   than the primary picture, "left images=N thumbnails=N depth=N auxiliary=N";
//   "alpha" when the picture written has alpha; "colour unknown" when its nclx
//   description has no ICC equivalent here (HDR curves, rare primaries).
//   Failure: exit 1 and one line on stderr.
#include <libheif/heif.h>
#include <lcms2.h>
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
    std::string input, output, icc, exif, xmp, alphaPng;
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
        if (takeValue(a, "--icc=", o.icc) || takeValue(a, "--exif=", o.exif) || takeValue(a, "--xmp=", o.xmp) ||
            takeValue(a, "--alpha-png=", o.alphaPng))
            continue;
        if (a[0] == '-' && a[1] == '-') die(std::string("unknown switch ") + a);
        paths.emplace_back(a);
    }
    if (paths.size() != 2)
        die("usage: heif-decode [--icc=FILE] [--exif=FILE] [--xmp=FILE] [--alpha-png=FILE] INPUT OUTPUT");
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

// ---- an nclx description as an ICC profile ----------------------------------

struct Primaries {
    const char* name;
    cmsCIExyYTRIPLE xy;
};

// The primaries an nclx box names, all with D65 white; nullptr for the rest.
const Primaries* primariesOf(heif_color_primaries p) {
    static const Primaries kBt709{"BT.709", {{0.640, 0.330, 1}, {0.300, 0.600, 1}, {0.150, 0.060, 1}}};
    static const Primaries kDisplayP3{"Display P3", {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}};
    static const Primaries kBt2020{"BT.2020", {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}};
    switch (p) {
        case heif_color_primaries_ITU_R_BT_709_5:
        case heif_color_primaries_unspecified: return &kBt709;
        case heif_color_primaries_SMPTE_EG_432_1: return &kDisplayP3;
        case heif_color_primaries_ITU_R_BT_2020_2_and_2100_0: return &kBt2020;
        default: return nullptr;
    }
}

struct Curve {
    const char* name;  // empty for sRGB's, which the description leaves out
    int type;          // Little CMS's parametric curve type
    cmsFloat64Number params[5];
};

// The decoding curve of an nclx transfer; nullptr for HDR (PQ, HLG) and the rest.
const Curve* curveOf(heif_transfer_characteristics t) {
    static const Curve kSrgb{"", 4, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}};
    static const Curve kBt709{"BT.709 curve", 4, {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}};
    static const Curve kLinear{"linear", 1, {1.0}};
    static const Curve kGamma22{"gamma 2.2", 1, {2.2}};
    static const Curve kGamma28{"gamma 2.8", 1, {2.8}};
    switch (t) {
        case heif_transfer_characteristic_IEC_61966_2_1:
        case heif_transfer_characteristic_unspecified: return &kSrgb;
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: return &kBt709;
        case heif_transfer_characteristic_linear: return &kLinear;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: return &kGamma22;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: return &kGamma28;
        default: return nullptr;
    }
}

// Every run and every system gives the same bytes: the header's creation
// time (Little CMS takes the clock's) is a fixed one, and its platform (the
// system it was built for) none.
void fixHeader(Bytes& icc) {
    static constexpr uint8_t kDate[12] = {0x07, 0xE7, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2023-01-01
    if (icc.size() < 128) return;
    std::memcpy(&icc[24], kDate, sizeof kDate);
    std::memset(&icc[40], 0, 4);
}

Bytes makeProfile(const Primaries& p, const Curve& c) {
    cmsCIExyY white{0.3127, 0.3290, 1};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, c.type, c.params);
    if (!curve) die("making the colour profile: out of memory");
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p.xy, curves);
    cmsFreeToneCurve(curve);
    if (!profile) die("making the colour profile failed");
    const std::string name = *c.name ? std::string(p.name) + ", " + c.name : p.name;
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    const bool named = description && cmsMLUsetASCII(description, "en", "US", name.c_str()) &&
                       cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    if (description) cmsMLUfree(description);
    cmsUInt32Number size = 0;
    Bytes icc;
    if (named && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        icc.resize(size);
        if (!cmsSaveProfileToMem(profile, icc.data(), &size)) icc.clear();
    }
    cmsCloseProfile(profile);
    if (icc.empty()) die("making the colour profile failed");
    fixHeader(icc);
    return icc;
}

struct Colours {
    Bytes icc;             // empty for sRGB, which a picture without one already is
    bool unknown = false;  // described in a way no profile here says
};

// The file's ICC profile, else the one its nclx description means.
Colours coloursOf(const heif_image_handle* h) {
    Colours c{iccProfile(h)};
    if (!c.icc.empty()) return c;
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx) return c;
    const Primaries* primaries = primariesOf(nclx->color_primaries);
    const Curve* curve = curveOf(nclx->transfer_characteristics);
    const bool srgb = primaries == primariesOf(heif_color_primaries_ITU_R_BT_709_5) && curve && !*curve->name;
    heif_nclx_color_profile_free(nclx);
    if (!primaries || !curve)
        c.unknown = true;
    else if (!srgb)
        c.icc = makeProfile(*primaries, *curve);
    return c;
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

// The decoded picture, in 8 bits, with alpha when `alpha`.
std::unique_ptr<heif_image, ImageFree> decode(heif_image_handle* handle, bool alpha) {
    std::unique_ptr<heif_decoding_options, decltype(&heif_decoding_options_free)> options(heif_decoding_options_alloc(),
                                                                                          heif_decoding_options_free);
    // A 10- or 12-bit picture comes out in 8 bits, its lowest bits dropped: this
    // libheif has no dithering.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()),
          "decoding");
    return std::unique_ptr<heif_image, ImageFree>(decoded);
}

void writeMetadata(const Options& o, const heif_image_handle* handle, const Bytes& icc) {
    if (!o.icc.empty() && !icc.empty()) writeFile(o.icc, icc.data(), icc.size());
    if (!o.exif.empty())
        if (const Bytes exif = exifTiff(handle); !exif.empty()) writeFile(o.exif, exif.data(), exif.size());
    if (!o.xmp.empty())
        if (const Bytes xmp = metadataBlock(handle, "mime", "application/rdf+xml"); !xmp.empty())
            writeFile(o.xmp, xmp.data(), xmp.size());
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = readArguments(argc, argv);
    std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx) die("out of memory");
    check(heif_context_read_from_file(ctx.get(), o.input.c_str(), nullptr), "reading the file");
    heif_image_handle* raw = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw), "finding the primary picture");
    std::unique_ptr<heif_image_handle, HandleFree> handle(raw);

    const bool hasAlpha = heif_image_handle_has_alpha_channel(handle.get());
    // A .ppm cannot hold alpha: such a picture goes to the PNG asked for instead.
    const std::string output = hasAlpha && !o.alphaPng.empty() && !endsWith(o.output, ".png") ? o.alphaPng : o.output;
    const bool png = endsWith(output, ".png");
    const bool alpha = png && hasAlpha;
    const auto image = decode(handle.get(), alpha);

    Picture p;
    p.rows = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &p.stride);
    p.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    p.height = heif_image_get_height(image.get(), heif_channel_interleaved);
    p.alpha = alpha;
    if (!p.rows || p.width <= 0 || p.height <= 0) die("decoding: no picture");
    if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) die("decoding: not 8 bits");

    const Colours colours = coloursOf(handle.get());
    if (png)
        writePng(output, p, colours.icc);
    else
        writePpm(output, p);
    writeMetadata(o, handle.get(), colours.icc);
    std::printf("%dx%d\n", p.width, p.height);
    if (alpha) std::printf("alpha\n");
    if (colours.unknown) std::printf("colour unknown\n");
    printLeftOut(ctx.get(), handle.get());
    return 0;
}
