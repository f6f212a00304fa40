// The comparison's previews: a JPEG at 1/8 of its size from its DC
// coefficients, checked against libjpeg's own 1/8 decode, which uses the same
// coefficients alone; the prefix of a progressive JPEG that is enough; EXIF
// turns; what is refused; and the box a request asks for.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/fit_picture.hpp"
#include "desktop/jpeg_preview.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;

namespace {

struct Encoding {
    const char* name;
    int width;
    int height;
    int components;   // 1: grey, 3: YCbCr
    bool subsampled;  // chroma at half size both ways (libjpeg's default)
    bool progressive;
    int restartRows;  // a restart marker every N rows of MCUs, 0: none
};

// Colours that change slowly, with a grain of brightness, so that the blocks'
// means differ while a block of subsampled chroma is nearly flat.
unsigned char sample(int x, int y, int c) {
    const double v = 128 + 90 * std::sin(x / 40.0 + c) * std::cos(y / 30.0 - c) + ((x * 7 + y * 13) % 23) - 11;
    return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
}

std::string encode(const Encoding& e, const std::string& app1 = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(e.width);
    cinfo.image_height = static_cast<JDIMENSION>(e.height);
    cinfo.input_components = e.components;
    cinfo.in_color_space = e.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (e.components == 3 && !e.subsampled) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.restart_in_rows = e.restartRows;
    if (e.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    std::vector<unsigned char> row(static_cast<size_t>(e.width * e.components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < e.width; ++x)
            for (int c = 0; c < e.components; ++c) row[static_cast<size_t>(x * e.components + c)] = sample(x, y, c);
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string jpeg(reinterpret_cast<char*>(out), size);
    std::free(out);
    return jpeg;
}

// libjpeg's decode at 1/8, as RGB.
std::vector<uint8_t> eighth(const std::string& jpeg, int& width, int& height) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rp = &rgb[static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(width) * 3];
        jpeg_read_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

double meanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / static_cast<double>(a.size());
}

// An APP1 segment's body: EXIF with only an orientation (big-endian TIFF).
std::string exifTurned(int orientation) {
    std::string s("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25);
    s += static_cast<char>(orientation);
    s += std::string("\0\0\0\0\0\0", 6);
    return s;
}

int64_t dcLength(const std::string& jpeg) {
    return progressiveDcLength(
        [&](int64_t at) { return at >= 0 && at < int64_t(jpeg.size()) ? static_cast<unsigned char>(jpeg[at]) : -1; });
}

}  // namespace

TEST(JpegPreview, EachPixelIsItsBlocksMeanAsLibjpegDecodesItAtOneEighth) {
    const Encoding encodings[] = {
        {"baseline 4:2:0", 200, 120, 3, true, false, 0},
        {"progressive 4:2:0", 200, 120, 3, true, true, 0},
        {"baseline 4:4:4, restarts", 131, 77, 3, false, false, 1},
        {"progressive 4:4:4, restarts", 131, 77, 3, false, true, 2},
        {"grey", 64, 40, 1, false, false, 0},
        {"progressive grey, odd size", 37, 23, 1, false, true, 0},
    };
    for (const auto& e : encodings) {
        SCOPED_TRACE(e.name);
        const std::string jpeg = encode(e);
        int w = 0;
        int h = 0;
        const auto expected = eighth(jpeg, w, h);
        const auto preview = decodeJpegPreview(jpeg);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->width, w);
        EXPECT_EQ(preview->height, h);
        EXPECT_EQ(preview->fullWidth, e.width);
        EXPECT_EQ(preview->fullHeight, e.height);
        ASSERT_EQ(preview->rgb.size(), expected.size());
        // libjpeg rounds its colour conversion and, for subsampled chroma,
        // spreads each chroma block over the luma blocks it covers.
        EXPECT_LT(meanDifference(preview->rgb, expected), e.subsampled ? 6.0 : 1.5);
    }
}

TEST(JpegPreview, OfAProgressiveJpegItsFirstScansAreEnough) {
    const std::string progressive = encode({"", 320, 200, 3, true, true, 0});
    const int64_t prefix = dcLength(progressive);
    ASSERT_GT(prefix, 0);
    EXPECT_LT(prefix, int64_t(progressive.size()) / 3);
    const auto whole = decodeJpegPreview(progressive);
    const auto first = decodeJpegPreview(progressive.substr(0, size_t(prefix)) + "\xFF\xD9");
    ASSERT_TRUE(whole && first);
    // libjpeg's simple progression refines the DC later: within its last bit.
    ASSERT_EQ(first->rgb.size(), whole->rgb.size());
    EXPECT_LT(meanDifference(first->rgb, whole->rgb), 1.5);
    // A sequential JPEG has no such prefix, and one cut short is no picture.
    EXPECT_EQ(dcLength(encode({"", 320, 200, 3, true, false, 0})), 0);
    EXPECT_FALSE(decodeJpegPreview(progressive.substr(0, size_t(prefix) - 40)));
}

TEST(JpegPreview, TurnsAsTheExifOrientationSays) {
    const Encoding e{"", 64, 32, 3, false, false, 0};
    const auto upright = decodeJpegPreview(encode(e));
    ASSERT_TRUE(upright);
    const auto at = [](const JpegPreview& p, int x, int y) {
        const size_t i = (size_t(y) * size_t(p.width) + size_t(x)) * 3;
        return std::vector<int>{p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
    };
    struct Case {
        int orientation;
        int width;  // of the preview
        int x;      // where the upright picture's top-left block shows
        int y;
    };
    for (const Case c : {Case{1, 8, 0, 0},
                         {2, 8, 7, 0},
                         {3, 8, 7, 3},
                         {4, 8, 0, 3},
                         {5, 4, 0, 0},
                         {6, 4, 3, 0},
                         {7, 4, 3, 7},
                         {8, 4, 0, 7}}) {
        SCOPED_TRACE(c.orientation);
        const auto turned = decodeJpegPreview(encode(e, exifTurned(c.orientation)));
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->width, c.width);
        EXPECT_EQ(turned->fullWidth, c.width == 8 ? 64 : 32);
        EXPECT_EQ(at(*turned, c.x, c.y), at(*upright, 0, 0));
    }
}

TEST(JpegPreview, WhatItCannotReadGivesNoPreview) {
    const std::string jpeg = encode({"", 64, 48, 3, true, false, 0});
    std::string twelveBit = jpeg;
    twelveBit[twelveBit.find("\xFF\xC0") + 4] = 12;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"a PNG", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"},
        {"cut in its headers", jpeg.substr(0, 120)},
        {"cut in its scan", jpeg.substr(0, jpeg.size() / 2)},
        {"12-bit samples", twelveBit},
        {"no scan", jpeg.substr(0, jpeg.find("\xFF\xDA")) + "\xFF\xD9"},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(decodeJpegPreview(bytes)) << name;
}

TEST(FitPicture, TheBoxARequestAsksForAndWhenAPreviewIsWorthIt) {
    const std::pair<const char*, std::optional<std::pair<int, int>>> cases[] = {
        {"/session-image/x/original?fit=1280x800", std::pair{1280, 800}},
        {"/session-image/x/result?fit=1x16384#a", std::pair{1, 16384}},
        {"/session-image/x/original", std::nullopt},
        {"/session-image/x/original?fit=", std::nullopt},
        {"/session-image/x/original?fit=0x800", std::nullopt},
        {"/session-image/x/original?fit=1280x16385", std::nullopt},
        {"/session-image/x/original?fit=+1280x800", std::nullopt},
        {"/session-image/x/original?fit=1280x800x2", std::nullopt},
        {"/session-image/x/original?other=1&fit=1280x800", std::nullopt},
    };
    for (const auto& [path, box] : cases) {
        const auto got = fitBoxOf(path);
        EXPECT_EQ(got.has_value(), box.has_value()) << path;
        if (got && box) {
            EXPECT_EQ(std::pair(got->width, got->height), *box) << path;
        }
    }
    EXPECT_TRUE(worthAPreview(9000, 5600, {1280, 800}));
    EXPECT_TRUE(worthAPreview(5120, 3200, {1280, 800}));
    EXPECT_FALSE(worthAPreview(4000, 3000, {1280, 800}));
}

TEST(FitPicture, ALargeJpegFileGivesABmpWithItsFullSizeAndASmallOneNone) {
    testing_support::TempDir dir;
    const auto preview = [&](const Encoding& e) -> std::optional<FitPicture> {
        const std::string path = dir.path() + "/p.jpg";
        const std::string jpeg = encode(e);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
        auto file = openForReading(path);
        if (!file) return std::nullopt;
        SessionPicture picture{std::move(*file), int64_t(jpeg.size()), "image/jpeg"};
        return decodeFitted(picture, {100, 60});
    };
    const auto large = preview({"", 800, 480, 3, true, true, 0});
    ASSERT_TRUE(large);
    EXPECT_EQ(std::pair(large->fullWidth, large->fullHeight), std::pair(800, 480));
    ASSERT_GT(large->bmp.size(), 54u);
    EXPECT_EQ(large->bmp.substr(0, 2), "BM");
    EXPECT_EQ(static_cast<unsigned char>(large->bmp[18]), 100);  // 800 / 8 wide
    EXPECT_EQ(large->bmp.size(), 54u + 100 * 3 * 60);
    EXPECT_FALSE(preview({"", 300, 180, 3, true, true, 0}));
}
