// The resizer, run from the tool folder on small pictures whose pixels are known.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "support/images.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

using testing_support::exists;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

using Bytes = std::vector<unsigned char>;

// Rows of 8-bit samples, top row first, without padding. In a 3x2 RGB picture pixel (1, 1) starts
// at byte (1 * 3 + 1) * 3 = 12. at() checks no bounds, and its pointer is good only as long as
// `bytes` is neither changed nor destroyed.
struct Pixels {
    int width = 0, height = 0, channels = 0;
    Bytes bytes;
    const unsigned char* at(int x, int y) const { return bytes.data() + (y * width + x) * channels; }
};

constexpr unsigned char kRed[] = {255, 0, 0}, kBlue[] = {0, 0, 255};

// A picture of `width` x `height` in one colour with one pixel of another.
Pixels withOnePixel(int width, int height, const unsigned char* ground, int x, int y, const unsigned char* dot) {
    // Three channels throughout: `ground` and `dot` must each point to three bytes.
    Pixels p{width, height, 3, Bytes(width * height * 3)};
    for (int i = 0; i < width * height; ++i) std::copy(ground, ground + 3, p.bytes.begin() + i * 3);
    std::copy(dot, dot + 3, p.bytes.begin() + (y * width + x) * 3);
    return p;
}

// Four channels are written as RGBA, anything else as RGB. A failed ASSERT_TRUE leaves this helper
// only, so the calling test goes on and fails again at its next step.
void writePng(const std::string& path, const Pixels& p, const std::string& icc = "") {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, p.width, p.height, 8, p.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // libpng checks the header of a profile before it takes it, so arbitrary bytes will not do
    // here; minimalProfile() makes some that pass.
    if (!icc.empty())
        png_set_iCCP(png, info, "test", 0, reinterpret_cast<png_const_bytep>(icc.data()),
                     static_cast<png_uint_32>(icc.size()));
    png_write_info(png, info);
    for (int y = 0; y < p.height; ++y) png_write_row(png, p.at(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// `iccParts` go into APP2 markers of their own, as a large profile is split.
void writeJpeg(const std::string& path, const Pixels& p, const std::vector<std::string>& iccParts = {},
               bool progressive = false) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = p.width;
    info.image_height = p.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // This must come before jpeg_start_compress. It spreads the picture over several scans, which
    // the draft tests rely on to cut the file between two of them.
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Markers belong between jpeg_start_compress and the first row. Each starts with a 12-byte
    // tag, whose closing null is kept by the explicit length, then the part's number from 1 and
    // the number of parts: two parts carry 1, 2 and 2, 2. Both are single bytes, so there can be
    // 255 parts at most.
    for (size_t i = 0; i < iccParts.size(); ++i) {
        std::string marker = std::string("ICC_PROFILE\0", 12) + char(i + 1) + char(iccParts.size()) + iccParts[i];
        jpeg_write_marker(&info, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(marker.data()), marker.size());
    }
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but compressing only reads the samples. Each call
        // advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(p.at(0, info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

// Two frames of 4x4: the first red, the second blue.
void writeTwoFrameGif(const std::string& path) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_TRUE(gif);
    // Index 0 is red and index 1 blue. The frames bring no palette of their own and so use this
    // one of the screen.
    GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 4, 4, 1, 0, map);
    // No graphics control extension is written before a frame, so neither has a transparent
    // colour.
    for (GifPixelType index : {0, 1}) {
        EGifPutImageDesc(gif, 0, 0, 4, 4, false, nullptr);
        GifPixelType row[4] = {index, index, index, index};
        for (int y = 0; y < 4; ++y) EGifPutLine(gif, row, 4);
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
}

Pixels readPpm(const std::string& path) {
    const std::string bytes = readFile(path);
    Pixels p;
    int header = 0;
    // sscanf does not count %n, hence 2. It stores the length of the header up to 255, and the one
    // whitespace byte after it is skipped below: in "P6\n4 4\n255\n" the header is 10 bytes long
    // and the samples start at 11.
    if (std::sscanf(bytes.c_str(), "P6 %d %d 255%n", &p.width, &p.height, &header) != 2) return {};
    p.channels = 3;
    p.bytes.assign(bytes.begin() + header + 1, bytes.end());
    return p;
}

// The whole picture as libjpeg draws it.
Pixels readJpegPixels(const std::string& path) {
    // The tests take this decoding as their reference, since the pixels that went into a JPEG do
    // not come back exactly.
    Pixels p;
    p.channels = 3;
    const std::string rgb = testing_support::readJpegRgb(path, p.width, p.height);
    p.bytes.assign(rgb.begin(), rgb.end());
    return p;
}

Pixels readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The file decides between three and four channels, so `channels` tells a test whether the
    // tool wrote alpha. The format must be set before PNG_IMAGE_SIZE, which is computed from it.
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    Pixels p{static_cast<int>(image.width), static_cast<int>(image.height), alpha ? 4 : 3,
             Bytes(PNG_IMAGE_SIZE(image))};
    // A stride of 0 means rows without padding, as Pixels expects. A file that cannot be read
    // gives an empty picture with no channels.
    if (!png_image_finish_read(&image, nullptr, p.bytes.data(), 0, nullptr)) return {};
    return p;
}

// One test's folder and the tool that works in it; the pictures go when it is destroyed. The
// arguments reach the tool without a shell, and it starts in the test's own working folder, so
// files are named by full path through path().
struct Resizer {
    TempDir dir;
    std::string path(const std::string& name) const { return dir / name; }
    testing_support::ProgramRun run(std::vector<std::string> args) const {
        args.insert(args.begin(), std::string(GLIMSOR_TOOL_FOLDER) + "/resizer");
        return runProgram(args);
    }
};

// Compares as many channels as `want` has, so three values leave an alpha channel unchecked. The
// slack is inclusive and counts for each channel by itself: with 2, a 253 passes for 255 and a 252
// does not.
bool near(const unsigned char* pixel, std::vector<int> want, int slack = 2) {
    for (size_t c = 0; c < want.size(); ++c)
        if (std::abs(pixel[c] - want[c]) > slack) return false;
    return true;
}

std::string describe(const unsigned char* pixel, int channels) {
    std::string s;
    for (int c = 0; c < channels; ++c) s += (c ? "," : "") + std::to_string(pixel[c]);
    return s;
}

}  // namespace

TEST(Resizer, TurnsEachOrientationUpright) {
    // 3x2 stored, the red pixel at its top left: where each orientation shows it.
    struct Case {
        int orientation, width, height, redX, redY;
    };
    // Orientations 5 to 8 swap width and height. Number 6 is a quarter turn clockwise: the stored
    // top left goes to the top right, which is (1, 0) in a picture two pixels wide.
    const Case cases[] = {{1, 3, 2, 0, 0}, {2, 3, 2, 2, 0}, {3, 3, 2, 2, 1}, {4, 3, 2, 0, 1},
                          {5, 2, 3, 0, 0}, {6, 2, 3, 1, 0}, {7, 2, 3, 1, 2}, {8, 2, 3, 0, 2}};
    Resizer r;
    // All eight positions of the red pixel can be told apart only together with the size: 1 and 5
    // both show it at (0, 0).
    writePng(r.path("in.png"), withOnePixel(3, 2, kBlue, 0, 0, kRed));
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const auto run = r.run({"--orientation=" + std::to_string(c.orientation), r.path("in.png"), r.path("out.ppm")});
        ASSERT_TRUE(run.exitedWith(0)) << run.err;
        EXPECT_EQ(run.out, std::to_string(c.width) + "x" + std::to_string(c.height) + "\n");
        const Pixels out = readPpm(r.path("out.ppm"));
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const bool red = x == c.redX && y == c.redY;
                // Neither PNG nor PPM loses anything and no scaling takes place, so the colours
                // must match exactly.
                EXPECT_TRUE(near(out.at(x, y), red ? std::vector{255, 0, 0} : std::vector{0, 0, 255}, 0))
                    << x << "," << y << ": " << describe(out.at(x, y), 3);
            }
    }
}

TEST(Resizer, TurnsAJpegUprightBeforeScalingIt) {
    // 32x16, its left half red: turned by orientation 6 the red half is on top.
    Pixels in{32, 16, 3, Bytes(32 * 16 * 3)};
    // Sixteen of the 32 columns are red, which puts the border between two blocks of the JPEG.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) std::copy_n(x < 16 ? kRed : kBlue, 3, in.bytes.begin() + (y * 32 + x) * 3);
    Resizer r;
    writeJpeg(r.path("in.jpg"), in);
    // Turned, the picture is 16x32 and fits into 8x8 as 4x8. Had the box been applied to the
    // stored 32x16 without the turn, the result would be 8x4.
    const auto run = r.run({"--orientation=6", "--fit=8x8", r.path("in.jpg"), r.path("out.png")});
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(run.out, "4x8\n");
    const Pixels out = readPng(r.path("out.png"));
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 8);
    EXPECT_EQ(out.channels, 3);
    // JPEG coding and the scaling filter both shift colours a little, hence the wider slack. The
    // corners are the pixels farthest from the border between the halves.
    EXPECT_TRUE(near(out.at(0, 0), {255, 0, 0}, 12)) << describe(out.at(0, 0), 3);
    EXPECT_TRUE(near(out.at(3, 7), {0, 0, 255}, 12)) << describe(out.at(3, 7), 3);
}

TEST(Resizer, FitKeepsTheAspectRatioAndEnlargesOnlyWhenAllowed) {
    struct Case {
        int width, height;
        std::vector<std::string> switches;
        std::string result;
    };
    // The tighter side sets the scale: 40x20 into 10x10 shrinks by 4 to 10x5, and 20x40 into 30x8
    // by 5 to 4x8. A box larger than the picture leaves it as it is unless --upscale is given,
    // which here enlarges by 2.5 to 100x50.
    const Case cases[] = {
        {40, 20, {"--fit=10x10"}, "10x5"},    {20, 40, {"--fit=30x8"}, "4x8"},
        {41, 20, {"--fit=10x100"}, "10x5"},  // 4.88 rounds to 5
        {40, 20, {"--fit=100x100"}, "40x20"}, {40, 20, {"--fit=100x100", "--upscale"}, "100x50"},
        {40, 20, {"--fit=40x20"}, "40x20"},
    };
    Resizer r;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.switches[0]);
        writePng(r.path("in.png"), withOnePixel(c.width, c.height, kBlue, 0, 0, kRed));
        auto args = c.switches;
        args.insert(args.end(), {r.path("in.png"), r.path("out.png")});
        const auto run = r.run(args);
        ASSERT_TRUE(run.exitedWith(0)) << run.err;
        EXPECT_EQ(run.out, c.result + "\n");
        // The size is read from the file too, as the printed line alone would not show what was
        // written.
        const Pixels out = readPng(r.path("out.png"));
        EXPECT_EQ(std::to_string(out.width) + "x" + std::to_string(out.height), c.result);
    }
}

TEST(Resizer, ExactCoversTheSizeAndCropsFromTheCentre) {
    // Thirds of red, green and blue side by side: a square from the centre is green.
    Pixels in{30, 10, 3, Bytes(30 * 10 * 3)};
    // x / 10 picks the channel to fill: columns 0 to 9 get red, 10 to 19 green and 20 to 29 blue.
    // The other samples stay 0.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x) in.bytes[(y * 30 + x) * 3 + x / 10] = 255;
    Resizer r;
    writePng(r.path("in.png"), in);
    // The largest centred square is 10x10, columns 10 to 19. The three sizes shrink it, keep it
    // and enlarge it; unlike --fit, --exact enlarges without --upscale.
    for (const std::string size : {"5x5", "10x10", "20x20"}) {
        SCOPED_TRACE(size);
        const auto run = r.run({"--exact=" + size, r.path("in.png"), r.path("out.png")});
        ASSERT_TRUE(run.exitedWith(0)) << run.err;
        EXPECT_EQ(run.out, size + "\n");
        const Pixels out = readPng(r.path("out.png"));
        EXPECT_EQ(std::to_string(out.width) + "x" + std::to_string(out.height), size);
        // The corners lie in the green third, near its edges, where the filter sees some of the others.
        for (const auto& [x, y] : {std::pair{0, 0}, {out.width - 1, out.height - 1}}) {
            const unsigned char* px = out.at(x, y);
            EXPECT_TRUE(px[1] > 200 && px[0] < px[1] && px[2] < px[1]) << describe(px, 3);
        }
        // The middle is far enough from both borders to be pure green at all three sizes.
        EXPECT_TRUE(near(out.at(out.width / 2, out.height / 2), {0, 255, 0}, 2));
    }
    // Wider than it is: the whole height, the middle of the width.
    const auto tall = r.run({"--exact=2x10", r.path("in.png"), r.path("out.ppm")});
    ASSERT_TRUE(tall.exitedWith(0)) << tall.err;
    // The middle two of the 30 columns, at their stored size, lie well inside the green third.
    const Pixels out = readPpm(r.path("out.ppm"));
    // Both sizes in one number: 2 * 100 + 10.
    EXPECT_EQ(out.width * 100 + out.height, 210);
    EXPECT_TRUE(near(out.at(0, 0), {0, 255, 0}, 2)) << describe(out.at(0, 0), 3);
}

TEST(Resizer, FlattensAlphaOnWhite) {
    // Fully transparent black, then half-transparent red.
    const Pixels in{2, 1, 4, {0, 0, 0, 0, 255, 0, 0, 128}};
    Resizer r;
    writePng(r.path("in.png"), in);
    // A PPM has no room for alpha, so it is flattened without being asked; a PNG needs the switch.
    // Both results must look the same.
    ASSERT_TRUE(r.run({r.path("in.png"), r.path("out.ppm")}).exitedWith(0));
    ASSERT_TRUE(r.run({"--flatten", r.path("in.png"), r.path("out.png")}).exitedWith(0));
    for (const Pixels& out : {readPpm(r.path("out.ppm")), readPng(r.path("out.png"))}) {
        ASSERT_EQ(out.channels, 3);
        ASSERT_EQ(out.width, 2);
        // With alpha 0 nothing of the stored black may remain.
        EXPECT_TRUE(near(out.at(0, 0), {255, 255, 255}, 0)) << describe(out.at(0, 0), 3);
        // Alpha 128 leaves 127/255 of the white, so green and blue come to 127 while red stays
        // 255. The slack of 1 allows for rounding.
        EXPECT_TRUE(near(out.at(1, 0), {255, 127, 127}, 1)) << describe(out.at(1, 0), 3);
    }
    // Without --flatten a PNG keeps its alpha.
    ASSERT_TRUE(r.run({r.path("in.png"), r.path("kept.png")}).exitedWith(0));
    const Pixels kept = readPng(r.path("kept.png"));
    ASSERT_EQ(kept.channels, 4);
    EXPECT_TRUE(near(kept.at(1, 0), {255, 0, 0, 128}, 0)) << describe(kept.at(1, 0), 4);
}

TEST(Resizer, ScalesWithAlphaPremultipliedSoHiddenColourDoesNotBleed) {
    // Opaque red beside invisible green: halved, no green may show.
    Pixels in{8, 2, 4, Bytes(8 * 2 * 4)};
    for (int i = 0; i < 16; ++i) {
        // In each row of eight the first four pixels are opaque red and the last four fully
        // transparent green.
        const bool red = i % 8 < 4;
        const unsigned char px[4] = {static_cast<unsigned char>(red ? 255 : 0),
                                     static_cast<unsigned char>(red ? 0 : 255), 0,
                                     static_cast<unsigned char>(red ? 255 : 0)};
        std::copy_n(px, 4, in.bytes.begin() + i * 4);
    }
    Resizer r;
    writePng(r.path("in.png"), in);
    // 8x2 is halved to 4x1, so row 0 checked below is the whole picture.
    const auto run = r.run({"--fit=4x4", r.path("in.png"), r.path("out.png")});
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    const Pixels out = readPng(r.path("out.png"));
    ASSERT_EQ(out.channels, 4);
    for (int x = 0; x < out.width; ++x) {
        if (out.at(x, 0)[3] == 0) continue;  // wholly invisible: its colour does not matter
        // If colours were averaged without their alpha, a pixel at the border would pick up green
        // from its invisible neighbours. Weighted by alpha, those count for nothing, and 2 leaves
        // room for rounding.
        EXPECT_LE(out.at(x, 0)[1], 2) << x << ": " << describe(out.at(x, 0), 4);
    }
}

// A profile that libpng takes: its header (size, RGB to XYZ, "acsp", the D50
// white) and an empty tag table, padded to 600 bytes.
std::string minimalProfile() {
    std::string icc(600, '\0');
    // 0x0258 is 600, the length of the string; the two must change together. The explicit lengths
    // here keep the null bytes, at which a plain literal would end.
    icc.replace(0, 4, std::string("\0\0\x02\x58", 4));
    icc.replace(8, 4, std::string("\x02\x10\0\0", 4));
    icc.replace(12, 12, "mntrRGB XYZ ");
    icc.replace(36, 4, "acsp");
    icc.replace(68, 12, std::string("\0\0\xf6\xd6\0\x01\0\0\0\0\xd3\x2d", 12));
    // Each byte holds the low eight bits of its position, so byte 300 holds 44. A part that is
    // lost, repeated or cut short thus changes the content.
    for (int i = 200; i < 600; ++i) icc[i] = static_cast<char>(i);
    return icc;
}

TEST(Resizer, WritesTheColourProfileWhenThereIsOne) {
    // Cut in the middle, at byte 300 of 600.
    const std::string profile = minimalProfile(), first = profile.substr(0, 300), second = profile.substr(300);
    const Pixels in = withOnePixel(4, 4, kBlue, 0, 0, kRed);
    Resizer r;
    // The same profile comes in two ways: in two markers of a JPEG, to be joined in order, and in
    // one chunk of a PNG, where it is stored compressed.
    writeJpeg(r.path("split.jpg"), in, {first, second});
    writePng(r.path("profiled.png"), in, profile);
    writePng(r.path("plain.png"), in);
    writeJpeg(r.path("plain.jpg"), in);
    for (const std::string input : {"split.jpg", "profiled.png"}) {
        SCOPED_TRACE(input);
        const auto run = r.run({"--icc=" + r.path(input + ".icc"), r.path(input), r.path("out.ppm")});
        ASSERT_TRUE(run.exitedWith(0)) << run.err;
        // The profile must come out byte for byte, although the picture itself goes to a PPM,
        // which cannot carry one.
        EXPECT_EQ(readFile(r.path(input + ".icc")), profile);
    }
    for (const std::string input : {"plain.png", "plain.jpg"}) {
        SCOPED_TRACE(input);
        const auto run = r.run({"--icc=" + r.path(input + ".icc"), r.path(input), r.path("out.ppm")});
        ASSERT_TRUE(run.exitedWith(0)) << run.err;
        // Without a profile the file is not made at all, not even empty.
        EXPECT_FALSE(exists(r.path(input + ".icc")));
    }
}

TEST(Resizer, WritesTheDensityIntoThePng) {
    Resizer r;
    writePng(r.path("in.png"), withOnePixel(4, 4, kBlue, 0, 0, kRed));
    ASSERT_TRUE(r.run({"--dpi=300", "--fit=2x2", r.path("in.png"), r.path("out.png")}).exitedWith(0));
    const std::string png = readFile(r.path("out.png"));
    // A chunk's data follows its four-letter name directly. For pHYs that is two big-endian
    // densities of four bytes each and one unit byte, nine in all. 300 / 0.0254 is 11811.02,
    // rounded to 11811.
    const auto at = png.find("pHYs");
    ASSERT_NE(at, std::string::npos);
    // 300 dpi is 11811 (0x2e23) pixels a metre, both ways, unit metre.
    EXPECT_EQ(png.substr(at + 4, 9), std::string("\0\0\x2e\x23\0\0\x2e\x23\x01", 9));
}

TEST(Resizer, TakesTheFirstFrameOfAGif) {
    Resizer r;
    writeTwoFrameGif(r.path("in.gif"));
    const auto run = r.run({"--fit=2x2", r.path("in.gif"), r.path("out.png")});
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(run.out, "2x2\n");
    const Pixels out = readPng(r.path("out.png"));
    EXPECT_EQ(out.channels, 3);  // it has no transparent colour
    // Each frame has one flat colour, so scaling changes nothing and any blue would mean that the
    // second frame was used or mixed in.
    EXPECT_TRUE(near(out.at(1, 1), {255, 0, 0}, 0)) << describe(out.at(1, 1), out.channels);
}

// 256x128, its left half red and its right half blue, both whole blocks.
Pixels halves() {
    // The size and the border at 128 are multiples of 16 as well as 8, so even with chroma at half
    // resolution no coded block holds both colours.
    Pixels p{256, 128, 3, Bytes(256 * 128 * 3)};
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) std::copy_n(x < 128 ? kRed : kBlue, 3, p.bytes.begin() + (y * 256 + x) * 3);
    return p;
}

TEST(ResizerDraft, ABaselineOrProgressiveJpegGivesItsPictureWithinTheBoxUpright) {
    struct Case {
        int orientation;
        std::string box, size;
        bool redOnTop;  // else on the left
    };
    // 32x16 is 1/8 exactly; 40x20 needs 2/8, then scaling; turned, the red half is on top.
    const Case cases[] = {{1, "32x32", "32x16", false}, {1, "40x40", "40x20", false}, {6, "16x64", "16x32", true}};
    Resizer r;
    writeJpeg(r.path("baseline.jpg"), halves());
    writeJpeg(r.path("progressive.jpg"), halves(), {}, true);
    for (const std::string name : {"baseline.jpg", "progressive.jpg"})
        for (const Case& c : cases) {
            SCOPED_TRACE(name + " " + c.box + " orientation " + std::to_string(c.orientation));
            const auto run = r.run({"--draft", "--fit=" + c.box, "--orientation=" + std::to_string(c.orientation),
                                    r.path(name), r.path("out.png")});
            ASSERT_TRUE(run.exitedWith(0)) << run.err;
            // An eighth of 256x128 is 32x16, and two eighths are 64x32, scaled down to 40x20. With
            // orientation 6 the upright picture is 128x256, which the 16x64 box limits to 16x32,
            // an eighth again.
            EXPECT_EQ(run.out, c.size + "\n");
            const Pixels out = readPng(r.path("out.png"));
            ASSERT_EQ(std::to_string(out.width) + "x" + std::to_string(out.height), c.size);
            const unsigned char* last = out.at(out.width - 1, out.height - 1);
            EXPECT_TRUE(near(out.at(0, 0), {255, 0, 0}, 12)) << describe(out.at(0, 0), 3);
            EXPECT_TRUE(near(last, {0, 0, 255}, 12)) << describe(last, 3);
            // The first and last pixel are red and blue whichever way the border runs. The third
            // corner tells: the top right is red only when the red half is on top, the bottom left
            // only when it is on the left.
            const unsigned char* across = c.redOnTop ? out.at(out.width - 1, 0) : out.at(0, out.height - 1);
            EXPECT_TRUE(near(across, {255, 0, 0}, 12)) << describe(across, 3);
        }
}

TEST(ResizerDraft, AProgressiveJpegCutAfterItsFirstScanStillGivesAPreviewButNotWithin) {
    Resizer r;
    writeJpeg(r.path("whole.jpg"), halves(), {}, true);
    const std::string jpeg = readFile(r.path("whole.jpg"));
    // FF DA starts a scan. Coded data cannot contain it, because an FF byte there is followed by a
    // stuffed zero, so the second hit is the start of the next scan.
    const size_t first = jpeg.find("\xFF\xDA"), second = jpeg.find("\xFF\xDA", first + 2);
    ASSERT_NE(second, std::string::npos);
    writeFile(r.path("after.jpg"), jpeg.substr(0, second));  // every component's DC, nothing more
    // Halfway between the two markers the first scan has begun but is not complete.
    writeFile(r.path("within.jpg"), jpeg.substr(0, (first + second) / 2));
    const auto preview = r.run({"--draft", "--fit=32x32", r.path("after.jpg"), r.path("out.png")});
    ASSERT_TRUE(preview.exitedWith(0)) << preview.err;
    EXPECT_EQ(preview.out, "32x16\n");
    // At an eighth of the size each 8x8 block becomes one pixel, its mean, which is what the DC
    // values hold; that is why the first scan is enough.
    EXPECT_TRUE(near(readPng(r.path("out.png")).at(0, 0), {255, 0, 0}, 12));
    // The file that just gave a preview fails without --draft, and one cut inside the first scan
    // fails even with it.
    const std::vector<std::string> failing[] = {{"--fit=32x32", r.path("after.jpg")},
                                                {"--draft", "--fit=32x32", r.path("within.jpg")}};
    for (auto args : failing) {
        SCOPED_TRACE(args.back());
        args.push_back(r.path("failed.png"));
        const auto run = r.run(args);
        EXPECT_EQ(run.exitCode, 1);
        // The message is one line: the first newline found is also the last character.
        EXPECT_TRUE(run.err.starts_with("resizer: JPEG: ") && run.err.find('\n') == run.err.size() - 1) << run.err;
        EXPECT_FALSE(exists(r.path("failed.png")));
    }
}

TEST(Resizer, BandsKeepEveryNthRunOfEightRowsAsStored) {
    Resizer r;
    // 70 rows make eight full runs of eight and a last one of six. The red channel holds the row's
    // number, so the output itself shows which rows were kept.
    Pixels p{8, 70, 3, Bytes(8 * 70 * 3)};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.bytes[(y * p.width + x) * 3] = static_cast<unsigned char>(y);
    writePng(r.path("rows.png"), p);
    const auto run = r.run({"--bands=2", r.path("rows.png"), r.path("out.ppm")});
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_EQ(run.out, "8x38\n");  // rows 0-7, 16-23, ..., 48-55 and the last six
    const Pixels out = readPpm(r.path("out.ppm"));
    ASSERT_EQ(out.height, 38);
    std::vector<int> rows;
    for (int y = 0; y < out.height; ++y) rows.push_back(out.at(7, y)[0]);
    std::vector<int> want;
    // With 2, a kept run starts every 16 rows: at 0, 16, 32, 48 and 64. The last is cut off at row
    // 70, which gives 4 * 8 + 6 = 38 rows.
    for (int y = 0; y < 70; y += 16)
        for (int k = y; k < std::min(y + 8, 70); ++k) want.push_back(k);
    EXPECT_EQ(rows, want);

    // A PPM, as the engine's own pictures between tools are, reads the same.
    const auto again = r.run({"--bands=2", r.path("out.ppm"), r.path("again.ppm")});
    ASSERT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_EQ(again.out, "8x22\n");  // of those 38 rows, 0-7, 16-23 and 32-37
    const Pixels twice = readPpm(r.path("again.ppm"));
    ASSERT_EQ(twice.height, 22);
    // The second run counts in the 38 rows, not in the source. Its output row 8 is row 16 of
    // those, which came from source row 32; its last, row 37, came from source row 69.
    EXPECT_EQ(twice.at(7, 8)[0], 32);
    EXPECT_EQ(twice.at(7, 21)[0], 69);
}

// libjpeg skips the rows between the bands; those it draws are the very rows
// of the whole picture.
TEST(Resizer, BandsOfAJpegAreItsOwnRowsThoughTheOthersAreSkipped) {
    Resizer r;
    Pixels p{16, 100, 3, Bytes(16 * 100 * 3)};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            unsigned char* px = p.bytes.data() + (y * p.width + x) * 3;
            // No two rows and no two columns are alike, and the values stay within a byte: 99 * 2
            // is 198 and 15 * 15 is 225. A band taken one row too early or late therefore shows.
            px[0] = static_cast<unsigned char>(y * 2), px[1] = static_cast<unsigned char>(x * 15), px[2] = 128;
        }
    // A progressive file is tried as well, since its rows are spread over several scans rather
    // than coded in one pass.
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        writeJpeg(r.path("in.jpg"), p, {}, progressive);
        const Pixels whole = readJpegPixels(r.path("in.jpg"));
        const auto run = r.run({"--bands=3", r.path("in.jpg"), r.path("out.ppm")});
        ASSERT_TRUE(run.exitedWith(0)) << run.err;
        const Pixels out = readPpm(r.path("out.ppm"));
        // Four runs of eight and a last one of four.
        ASSERT_EQ(out.height, 36);  // rows 0-7, 24-31, 48-55, 72-79, 96-99
        int kept = 0;
        for (int y = 0; y < whole.height; ++y) {
            // With 3, a run of eight starts every 24 rows: row 25 leaves 1 and is kept, row 32
            // leaves 8 and is not. `kept` is the matching row of the output.
            if (y % 24 >= 8) continue;
            // One full row of 16 pixels, compared without slack.
            EXPECT_TRUE(std::equal(out.at(0, kept), out.at(0, kept) + 16 * 3, whole.at(0, y))) << "row " << y;
            ++kept;
        }
    }
}

TEST(Resizer, RefusesBadInputWithOneLineAndWritesNothing) {
    Resizer r;
    const Pixels in = withOnePixel(16, 16, kBlue, 0, 0, kRed);
    // This JPEG carries profile bytes, so its cut copy gives the tool something to write for --icc
    // before it meets the broken end.
    writeJpeg(r.path("whole.jpg"), in, {"profile"});
    writePng(r.path("whole.png"), in);
    writeTwoFrameGif(r.path("whole.gif"));
    const std::string jpeg = readFile(r.path("whole.jpg")), png = readFile(r.path("whole.png")),
                      gif = readFile(r.path("whole.gif"));
    // The cut JPEG and PNG keep their headers and lose only their end, so the failure comes late.
    // The 32 bytes of the GIF are 13 of header, 6 of palette, 10 of image descriptor and 3 of
    // frame data. The PPM is one byte short of its 48.
    const std::pair<std::string, std::string> inputs[] = {
        {"empty", ""},
        {"text", "width,height\n10,20\n"},
        {"cut.jpg", jpeg.substr(0, jpeg.size() - 20)},
        {"cut.png", png.substr(0, png.size() - 30)},
        {"cut.gif", gif.substr(0, 32)},  // inside the first frame's data
        {"cut.ppm", "P6\n4 4\n255\n" + std::string(4 * 4 * 3 - 1, 'x')},
    };
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        writeFile(r.path(name), bytes);
        // Both output formats are tried, because neither may leave a partial file behind.
        for (const std::string out : {"out.png", "out.ppm"}) {
            const auto run = r.run({"--fit=8x8", "--icc=" + r.path("out.icc"), r.path(name), r.path(out)});
            EXPECT_EQ(run.exitCode, 1);
            // The size is not printed for a picture that failed.
            EXPECT_TRUE(run.out.empty());
            EXPECT_TRUE(run.err.starts_with("resizer: ") && run.err.find('\n') == run.err.size() - 1) << run.err;
            EXPECT_FALSE(exists(r.path(out)));
            EXPECT_FALSE(exists(r.path("out.icc")));
        }
    }
    const auto missing = r.run({r.path("nothing.png"), r.path("out.png")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open the input"), std::string::npos) << missing.err;
}

TEST(Resizer, RefusesASwitchOrOutputItCannotUse) {
    Resizer r;
    writePng(r.path("in.png"), withOnePixel(4, 4, kBlue, 0, 0, kRed));
    // Each line is one call. A word that starts with OUT is no argument but gives the output's
    // extension, which is .png otherwise. Some lines are wrong in themselves, others only in
    // company: --fit with --exact, --upscale or --draft without a box, --dpi with a PPM, --bands
    // with a PNG.
    const std::vector<std::string> lines[] = {
        {"--fit=0x10"},
        {"--fit=10"},
        {"--exact=10x10x"},
        {"--fit=4x4", "--exact=4x4"},
        {"--orientation=9"},
        {"--orientation="},
        {"--upscale"},
        {"--dpi=300", "OUT.ppm"},
        {"--size=4x4"},
        {"--flatten=yes"},
        {"OUT.jpg"},
        {"--fit=65536x4"},
        {"--draft"},
        {"--draft", "--exact=4x4"},
        {"--draft=yes", "--fit=4x4"},
        {"--bands=2"},
        {"--bands=1", "OUT.ppm"},
        {"--bands=2", "--fit=4x4", "OUT.ppm"},
        {"--bands=2", "--orientation=6", "OUT.ppm"},
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line[0]);
        std::vector<std::string> args;
        std::string out = r.path("out.png");
        for (const auto& arg : line) {
            // "OUT.ppm" becomes out.ppm in the test's folder.
            if (arg.starts_with("OUT"))
                out = r.path("out" + arg.substr(3));
            else
                args.push_back(arg);
        }
        args.insert(args.end(), {r.path("in.png"), out});
        const auto run = r.run(args);
        // A call that cannot be carried out as written ends with 2, where an input that cannot be
        // read ends with 1. The input here is a good PNG, so only the call can be to blame.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.starts_with("resizer: ") && run.err.find('\n') == run.err.size() - 1) << run.err;
        EXPECT_FALSE(exists(out));
    }
}
