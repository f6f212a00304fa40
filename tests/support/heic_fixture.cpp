// Makes small HEIC files for the tests, with what a phone's photos carry:
// rotation and mirroring as transforms (irot/imir), an ICC profile, EXIF and
// XMP, 10 bits, a thumbnail or a second picture; or only an nclx colour
// description, or half-transparent pixels. The picture is four flat
// quarters (red, green / blue, white) so that a test can tell how it was
// turned; libheif stores it as given and the transform says how to show it.
//
//   heic_fixture [switches] WIDTH HEIGHT OUTPUT
//     --orientation=N  the transform, as EXIF's orientation 1..8
//     --icc=FILE --exif=FILE (a TIFF structure) --xmp=FILE
//     --bits=10  --thumbnail  --second
//     --nclx=P,T       an nclx box of these primaries and transfer codes
//     --alpha          every pixel half transparent
#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "heic_fixture: %s\n", what.c_str());
    std::exit(1);
}

void check(const heif_error& e) {
    if (e.code != heif_error_Ok) die(e.message ? e.message : "error");
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Options {
    int orientation = 1, bits = 8, width = 0, height = 0;
    int primaries = 0, transfer = 0;  // 0: no nclx box of ours
    bool thumbnail = false, second = false, alpha = false;
    std::string icc, exif, xmp, output;
};

Options readArguments(int argc, char** argv) {
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) { return a.rfind(name, 0) == 0 ? a.substr(std::strlen(name)) : ""; };
        if (!value("--orientation=").empty())
            o.orientation = std::atoi(value("--orientation=").c_str());
        else if (!value("--bits=").empty())
            o.bits = std::atoi(value("--bits=").c_str());
        else if (!value("--icc=").empty())
            o.icc = value("--icc=");
        else if (!value("--exif=").empty())
            o.exif = value("--exif=");
        else if (!value("--xmp=").empty())
            o.xmp = value("--xmp=");
        else if (!value("--nclx=").empty())
            std::sscanf(value("--nclx=").c_str(), "%d,%d", &o.primaries, &o.transfer);
        else if (a == "--alpha")
            o.alpha = true;
        else if (a == "--thumbnail")
            o.thumbnail = true;
        else if (a == "--second")
            o.second = true;
        else
            rest.push_back(a);
    }
    if (rest.size() != 3) die("usage: heic_fixture [switches] WIDTH HEIGHT OUTPUT");
    o.width = std::atoi(rest[0].c_str());
    o.height = std::atoi(rest[1].c_str());
    o.output = rest[2];
    return o;
}

// Four quarters: red, green on top; blue, white below.
void quarterColour(int x, int y, int w, int h, int max, int rgb[3]) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    rgb[0] = (!bottom && !right) || (bottom && right) ? max : 0;
    rgb[1] = (!bottom && right) || (bottom && right) ? max : 0;
    rgb[2] = bottom ? max : 0;
}

heif_image* makePicture(const Options& o) {
    heif_image* img = nullptr;
    const bool deep = o.bits > 8;
    if (deep && o.alpha) die("--alpha is 8 bits only");
    const heif_chroma chroma = deep      ? heif_chroma_interleaved_RRGGBB_LE
                               : o.alpha ? heif_chroma_interleaved_RGBA
                                         : heif_chroma_interleaved_RGB;
    const int channels = o.alpha ? 4 : 3;
    check(heif_image_create(o.width, o.height, heif_colorspace_RGB, chroma, &img));
    check(heif_image_add_plane(img, heif_channel_interleaved, o.width, o.height, o.bits));
    int stride = 0;
    uint8_t* rows = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    const int max = (1 << o.bits) - 1;
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            int rgb[3];
            quarterColour(x, y, o.width, o.height, max, rgb);
            for (int c = 0; c < 3; ++c) {
                if (deep) {
                    uint8_t* p = rows + y * stride + (x * 3 + c) * 2;
                    p[0] = static_cast<uint8_t>(rgb[c] & 0xFF);
                    p[1] = static_cast<uint8_t>(rgb[c] >> 8);
                } else {
                    rows[y * stride + x * channels + c] = static_cast<uint8_t>(rgb[c]);
                }
            }
            if (o.alpha) rows[y * stride + x * channels + 3] = 128;
        }
    }
    if (!o.icc.empty()) {
        const std::vector<uint8_t> icc = readFile(o.icc);
        check(heif_image_set_raw_color_profile(img, "prof", icc.data(), icc.size()));
    }
    if (o.primaries) {
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        check(heif_nclx_color_profile_set_color_primaries(nclx, static_cast<uint16_t>(o.primaries)));
        check(heif_nclx_color_profile_set_transfer_characteristics(nclx, static_cast<uint16_t>(o.transfer)));
        check(heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6));
        nclx->full_range_flag = 1;
        check(heif_image_set_nclx_color_profile(img, nclx));
        heif_nclx_color_profile_free(nclx);
    }
    return img;
}

// HEIF's EXIF block: the offset of the TIFF header (0), then the structure.
void addMetadata(heif_context* ctx, heif_image_handle* handle, const Options& o) {
    if (!o.exif.empty()) {
        std::vector<uint8_t> block{0, 0, 0, 0};
        const std::vector<uint8_t> tiff = readFile(o.exif);
        block.insert(block.end(), tiff.begin(), tiff.end());
        check(heif_context_add_exif_metadata(ctx, handle, block.data(), static_cast<int>(block.size())));
    }
    if (!o.xmp.empty()) {
        const std::vector<uint8_t> xmp = readFile(o.xmp);
        check(heif_context_add_XMP_metadata(ctx, handle, xmp.data(), static_cast<int>(xmp.size())));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = readArguments(argc, argv);
    check(heif_init(nullptr));
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    check(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder));
    check(heif_encoder_set_lossy_quality(encoder, 90));
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = static_cast<heif_orientation>(o.orientation);
    // Otherwise libheif leaves an 8-bit picture's nclx box out.
    if (o.primaries) options->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif_image* picture = makePicture(o);
    heif_image_handle* handle = nullptr;
    check(heif_context_encode_image(ctx, picture, encoder, options, &handle));
    addMetadata(ctx, handle, o);
    if (o.thumbnail) {
        heif_image_handle* thumb = nullptr;
        check(heif_context_encode_thumbnail(ctx, picture, handle, encoder, options, 16, &thumb));
        if (!thumb) die("the picture is too small for a thumbnail");
        heif_image_handle_release(thumb);
    }
    if (o.second) {
        heif_image_handle* other = nullptr;
        check(heif_context_encode_image(ctx, picture, encoder, options, &other));
        heif_image_handle_release(other);
    }
    check(heif_context_write_to_file(ctx, o.output.c_str()));
    heif_image_handle_release(handle);
    heif_image_release(picture);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    heif_deinit();
    return 0;
}
