// Dimensions, density and the JPEG format: where a resize puts the picture,
// and photos through the engine with the real tools. Every such result is a
// new file beside its original, which stays as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <tuple>

#include "engine/compressor.hpp"
#include "engine/image_structure.hpp"
#include "engine/orientation.hpp"
#include "engine/paths.hpp"
#include "engine/resize_geometry.hpp"
#include "engine/size_limit.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

TEST(ResizeGeometry, AFitKeepsTheAspectAndAnExactSizeKeepsTheMiddle) {
    const struct {
        Dimensions picture;
        int w, h;
        bool upscale;
        Dimensions fit;
    } fits[] = {
        {{4000, 3000}, 1920, 1920, false, {1920, 1440}}, {{3000, 4000}, 1920, 1080, false, {810, 1080}},
        {{800, 600}, 1920, 1920, false, {800, 600}},  // never enlarged unless asked
        {{800, 600}, 1920, 1920, true, {1920, 1440}},    {{10000, 10}, 100, 100, false, {100, 1}},  // at least a pixel
    };
    for (const auto& c : fits)
        EXPECT_EQ(fitWithin(c.picture, c.w, c.h, c.upscale), c.fit) << c.picture.width << "x" << c.picture.height;

    const struct {
        Dimensions picture;
        int w, h;
        Area keep;
    } covers[] = {
        {{4000, 3000}, 413, 626, {1010, 0, 1979, 3000}},  // the sides go
        {{3000, 4000}, 400, 200, {0, 1250, 3000, 1500}},  // top and bottom go
        {{640, 480}, 320, 240, {0, 0, 640, 480}},         // the same shape: all of it
    };
    for (const auto& c : covers) {
        const Area a = coverArea(c.picture, c.w, c.h);
        EXPECT_EQ(std::tuple(a.x, a.y, a.width, a.height), std::tuple(c.keep.x, c.keep.y, c.keep.width, c.keep.height))
            << c.w << "x" << c.h;
    }
}

std::optional<Dimensions> dimensionsOf(const std::string& path) {
    auto f = openForReading(path);
    if (!f) return std::nullopt;
    return imageDimensions(*f, imageKindOfName(path));
}

// A JPEG of writeJpeg with an EXIF block whose orientation is `orientation`.
std::string withOrientation(const std::string& jpeg, int orientation) {
    const std::string tiff = std::string("MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) +
                             static_cast<char>(orientation) + std::string("\0\0\0\0\0\0", 6);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const size_t length = payload.size() + 2;
    const std::string app1 = std::string("\xFF\xE1") + static_cast<char>(length >> 8) + static_cast<char>(length & 255);
    return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

struct Folder {
    TempDir tmp;
    std::string put(const std::string& name, int w, int h, int frames = 1) {
        const std::string path = tmp / name;
        if (name.ends_with(".gif"))
            writeGif(path, w, h, frames);
        else if (name.ends_with(".png"))
            writePng(path, w, h, frames > 1);
        else
            writeJpeg(path, w, h, 90);
        return path;
    }
};

CompressOptions resized(ResizeMode mode, int w, int h, CompressFormat format = CompressFormat::Original) {
    CompressOptions o;
    o.Resize = mode;
    o.ResizeWidth = w;
    o.ResizeHeight = h;
    o.Format = format;
    return o;
}

// The resizers of the tools themselves: gifsicle keeps an animation's frames,
// cwebp crops and scales, from the picture as it is shown.
TEST(LimitResize, GifsicleAndCwebpGiveTheSizeAskedFor) {
    const struct {
        const char* name;
        int frames;  // GIF: frames; PNG: 2 for alpha
        CompressOptions options;
        const char* result;
        Dimensions size;
    } cases[] = {
        {"anim.gif", 3, resized(ResizeMode::Fit, 60, 60), "anim_60x60.gif", {60, 40}},
        {"anim.gif", 3, resized(ResizeMode::Exact, 50, 50), "anim_50x50.gif", {50, 50}},
        {"photo.jpg", 1, resized(ResizeMode::Fit, 60, 60, CompressFormat::WebpLossy), "photo_60x60.webp", {60, 40}},
        {"photo.jpg", 1, resized(ResizeMode::Exact, 30, 50, CompressFormat::WebpLossy), "photo_30x50.webp", {30, 50}},
        {"shot.png", 2, resized(ResizeMode::Exact, 30, 50, CompressFormat::WebpLossless), "shot_30x50.webp", {30, 50}},
        {"turned.jpg", 1, resized(ResizeMode::Fit, 60, 60, CompressFormat::WebpLossy), "turned_60x60.webp", {40, 60}},
        {"turned.jpg", 1, resized(ResizeMode::Exact, 50, 30, CompressFormat::WebpLossy), "turned_50x30.webp", {50, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Folder f;
        const std::string input = f.put(c.name, 120, 80, c.frames);
        // Stored 120 x 80 and shown turned, 80 x 120 (with a size that is no whole number of blocks).
        if (std::string(c.name) == "turned.jpg") writeFile(input, withOrientation(readFile(input), 6));
        const std::string before = readFile(input);
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, c.options).Compress(CompressInput{input, nullptr, true});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->path, f.tmp / c.result);
        EXPECT_EQ(std::pair(r->width, r->height), std::pair(c.size.width, c.size.height));
        EXPECT_EQ(dimensionsOf(r->path), c.size);
        EXPECT_TRUE(IsCompressed(r->path));
        EXPECT_EQ(readFile(input), before);
        if (c.frames == 3) {
            auto result = openForReading(r->path);
            ASSERT_TRUE(result);
            EXPECT_TRUE(isAnimatedGif(*result));
        }
    }
}

bool nearWhite(const std::string& rgb, size_t at) {
    return static_cast<unsigned char>(rgb[at]) > 245 && static_cast<unsigned char>(rgb[at + 1]) > 245 &&
           static_cast<unsigned char>(rgb[at + 2]) > 245;
}

// The resizer's picture, encoded by the chain of the result's format: a photo
// upright with no orientation of its own, transparency on white, a GIF's
// first frame with a word that the rest was left out.
TEST(LimitResize, TheResizerFeedsTheEncoderThePictureAsShown) {
    const struct {
        const char* name;
        int frames;
        CompressOptions options;
        const char* result;
        Dimensions size;
        const char* note;
    } cases[] = {
        {"turned.jpg", 1, resized(ResizeMode::Exact, 40, 60), "turned_40x60.jpg", {40, 60}, ""},
        {"turned.jpg", 1, resized(ResizeMode::Fit, 100, 100), "turned_100x100.jpg", {67, 100}, ""},
        {"photo.jpg", 1, resized(ResizeMode::Fit, 60, 60), "photo_60x60.jpg", {60, 40}, ""},
        {"shot.png", 2, resized(ResizeMode::Fit, 60, 60), "shot_60x60.png", {60, 40}, ""},
        {"shot.png", 2, resized(ResizeMode::None, 0, 0, CompressFormat::Jpeg), "shot.jpg", {120, 80}, ""},
        {"anim.gif",
         3,
         resized(ResizeMode::Exact, 30, 30, CompressFormat::Jpeg),
         "anim_30x30.jpg",
         {30, 30},
         "GIF 动画只保留了第一帧"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Folder f;
        const std::string input = f.put(c.name, 120, 80, c.frames);
        if (std::string(c.name) == "turned.jpg") writeFile(input, withOrientation(readFile(input), 6));
        const std::string before = readFile(input);
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, c.options).Compress(CompressInput{input, nullptr, true});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->path, f.tmp / c.result);
        EXPECT_EQ(dimensionsOf(r->path), c.size);
        EXPECT_EQ(std::pair(r->width, r->height), std::pair(c.size.width, c.size.height));
        EXPECT_EQ(r->note, c.note);
        EXPECT_TRUE(IsCompressed(r->path));
        EXPECT_EQ(readFile(input), before);
        if (!std::string(c.result).ends_with(".jpg")) continue;
        auto result = openForReading(r->path);
        ASSERT_TRUE(result);
        EXPECT_EQ(readJpegLayout(*result)->orientation, 1);
        if (std::string(c.name) == "shot.png") {
            // Its left edge is wholly transparent, its right edge opaque.
            int w = 0, h = 0;
            const std::string rgb = readJpegRgb(r->path, w, h);
            ASSERT_EQ(rgb.size(), static_cast<size_t>(w * h * 3));
            EXPECT_TRUE(nearWhite(rgb, static_cast<size_t>(h / 2 * w * 3)));
            EXPECT_FALSE(nearWhite(rgb, static_cast<size_t>((h / 2 * w + w - 1) * 3)));
        }
    }
}

// A turned photo's pixels: the resizer's result stands as a viewer shows the
// original, its stored top-left corner now at the top right.
TEST(LimitResize, AnOrientationSixPhotoComesOutUpright) {
    Folder f;
    const std::string input = f.tmp / "turned.jpg";
    // Stored: a dark left half and a light right half.
    const int w0 = 64, h0 = 32;
    std::string stored;
    for (int y = 0; y < h0; ++y)
        for (int x = 0; x < w0; ++x) stored.append(3, static_cast<char>(x < w0 / 2 ? 20 : 235));
    writeJpegRgb(input, w0, h0, stored);
    writeFile(input, withOrientation(readFile(input), 6));
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, resized(ResizeMode::Fit, 16, 32)).Compress(input);
    ASSERT_TRUE(r) << r.error().text;
    int w = 0, h = 0;
    const std::string shown = readJpegRgb(*r, w, h);
    ASSERT_EQ(std::pair(w, h), std::pair(16, 32));
    // Turned a quarter clockwise: the stored left half is now the top.
    const auto grey = [&](int x, int y) {
        return static_cast<unsigned char>(shown[static_cast<size_t>((y * w + x) * 3)]);
    };
    EXPECT_LT(grey(8, 4), 80);
    EXPECT_GT(grey(8, 28), 180);
}

// The density as a viewer reads it: JFIF units 1 (dots per inch) and X, Y;
// PNG pHYs in pixels per metre, unit 1.
int jfifDpi(const std::string& jpeg) {
    if (jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0 || jpeg[13] != 1) return 0;
    const auto at = [&](size_t i) {
        return static_cast<unsigned char>(jpeg[i]) << 8 | static_cast<unsigned char>(jpeg[i + 1]);
    };
    return at(14) == at(16) ? at(14) : -1;
}
int pngDpi(const std::string& png) {
    const size_t at = png.find("pHYs");
    if (at == std::string::npos || png[at + 12] != 1) return 0;
    const auto be = [&](size_t i) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(png[i + k]);
        return v;
    };
    if (be(at + 4) != be(at + 8)) return -1;
    return static_cast<int>(std::lround(be(at + 4) * 0.0254));
}

TEST(LimitDensity, JpegAndPngCarryItAndASecondRunPassesOver) {
    for (const char* name : {"scan.jpg", "scan.png"}) {
        SCOPED_TRACE(name);
        Folder f;
        const std::string input = f.put(name, 64, 48);
        const std::string before = readFile(input);
        CompressOptions o;
        o.Dpi = 300;
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{input, nullptr, true});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(baseName(r->path), withSizeLimitSuffix(name, o));
        const std::string result = readFile(r->path);
        EXPECT_EQ(std::string(name).ends_with(".jpg") ? jfifDpi(result) : pngDpi(result), 300);
        EXPECT_EQ(readFile(input), before);

        // The original has its result, and the result is one.
        for (const std::string& again : {input, r->path}) {
            auto twice = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{again, nullptr, true});
            ASSERT_FALSE(twice) << again;
            EXPECT_TRUE(isLeftAsIs(twice.error())) << twice.error().text;
        }
        EXPECT_EQ(readFile(r->path), result);
        EXPECT_EQ(listTree(f.tmp.path()).size(), 2u);
    }

    // A GIF has no density: asked for nothing else, it is left as it is.
    Folder f;
    const std::string gif = f.put("a.gif", 40, 30);
    CompressOptions o;
    o.Dpi = 300;
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(gif);
    ASSERT_FALSE(r);
    EXPECT_TRUE(isLeftAsIs(r.error())) << r.error().text;
    EXPECT_EQ(listTree(f.tmp.path()), std::vector<std::string>{"a.gif"});
}

// Pixels, a size and a density at once: each format's search runs on the
// resized picture, and the density goes into the result it keeps.
TEST(LimitResize, ASizeLimitIsReachedAtTheSizeAskedFor) {
    const struct {
        const char* name;
        int frames;
        ResizeMode mode;
        int64_t max;
        const char* result;
        Dimensions size;
        int dpi;
    } cases[] = {
        {"id.jpg", 1, ResizeMode::Exact, 6 * 1024, "id_100x140_6KB_300dpi.jpg", {100, 140}, 300},
        {"shot.png", 1, ResizeMode::Fit, 12 * 1024, "shot_100x140_12KB_300dpi.png", {100, 67}, 300},
        {"anim.gif", 3, ResizeMode::Fit, 12 * 1024, "anim_100x140_12KB_300dpi.gif", {100, 67}, 0},  // no density
        {"photo.jpg", 1, ResizeMode::Exact, 3 * 1024, "photo_100x140_3KB_300dpi.webp", {100, 140}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Folder f;
        const std::string input = f.put(c.name, 300, 200, c.frames);
        CompressOptions o = resized(c.mode, 100, 140);
        if (std::string(c.result).ends_with(".webp")) o.Format = CompressFormat::WebpLossy;
        o.MaxSize = c.max;
        o.Dpi = 300;
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{input, nullptr, true});
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->path, f.tmp / c.result);
        EXPECT_EQ(dimensionsOf(r->path), c.size);
        const std::string result = readFile(r->path);
        EXPECT_LE(static_cast<int64_t>(result.size()), c.max);
        const std::string name = c.result;
        if (!name.ends_with(".jpg") && !name.ends_with(".png")) {
            EXPECT_EQ(r->note, "GIF 和 WebP 不记录像素密度, 未写入 dpi");
            continue;
        }
        EXPECT_EQ(name.ends_with(".jpg") ? jfifDpi(result) : pngDpi(result), c.dpi);
    }
}

}  // namespace
