// A size limit: the search for the quality, the names of its results, and a
// photo through the engine with the real encoder.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>

#include "engine/compressor.hpp"
#include "engine/formats/size_search.hpp"
#include "engine/image_structure.hpp"
#include "engine/size_limit.hpp"
#include "engine/trailer.hpp"
#include "support/images.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// Sizes that grow about as a JPEG's do with its quality, with a step that
// breaks the smooth curve the search interpolates on.
int64_t modelSize(int level) {
    return static_cast<int64_t>(20'000 * std::exp(level / 25.0)) + (level > 80 ? 40'000 : 0);
}

// The answer by trying every level, one after another.
LevelFound byEveryLevel(const LevelSearch& s) {
    const auto fits = [&](int l) { return s.maxSize <= 0 || modelSize(l) <= s.maxSize; };
    if (!fits(s.lowest)) return {LevelFound::Outcome::TooLarge, s.lowest, modelSize(s.lowest)};
    int best = s.lowest;
    for (int l = s.lowest; l <= s.highest && fits(l); ++l) best = l;
    const auto outcome = modelSize(best) < s.minSize ? LevelFound::Outcome::TooSmall : LevelFound::Outcome::Fits;
    return {outcome, best, modelSize(best)};
}

TEST(SizeSearch, LandsNearTheBoundOrOnTheHighestLevelThatFitsInFewRounds) {
    const struct {
        int64_t max, min;
    } cases[] = {
        {60'000, 0},       // inside the range
        {30'000, 0},       // just above the lowest
        {150'000, 0},      // beyond the step
        {70'000, 0},       // below the step, which no level within 90 % reaches
        {10'000'000, 0},   // everything fits: the highest
        {20'000, 0},       // not even the lowest
        {60'000, 59'000},  // the best within the bound is below the smallest size
        {0, 50'000},       // a smallest size alone
    };
    for (const auto& c : cases) {
        const LevelSearch s{30, 100, c.max, c.min, 4};
        int rounds = 0;
        auto found = searchLevel(s, [&](const std::vector<int>& levels) -> Result<std::vector<int64_t>> {
            ++rounds;
            std::vector<int64_t> sizes;
            for (int l : levels) sizes.push_back(modelSize(l));
            return sizes;
        });
        ASSERT_TRUE(found) << c.max;
        const LevelFound want = byEveryLevel(s);
        EXPECT_EQ(found->outcome, want.outcome) << c.max << " " << c.min;
        EXPECT_EQ(found->size, modelSize(found->level)) << c.max;
        // Either near enough the bound, or nothing nearer is there to be had.
        const bool near = c.max > 0 && found->size <= c.max && found->size * 10 >= c.max * 9;
        if (!near || want.outcome != LevelFound::Outcome::Fits) {
            EXPECT_EQ(found->level, want.level) << c.max;
        }
        // The wall time of a few encodes, not of one per level.
        EXPECT_LE(rounds, 3) << c.max;
    }
}

// Sizes that grow geometrically with the level, as a JPEG's nearly do.
int64_t geometricSize(int level) { return static_cast<int64_t>(10'000 * std::pow(1.05, level)); }

Result<std::vector<int64_t>> geometricRound(const std::vector<int>& levels) {
    std::vector<int64_t> sizes;
    for (int l : levels) sizes.push_back(geometricSize(l));
    return sizes;
}

TEST(SizeSearch, StopsAtTheFirstResultNearTheBound) {
    const struct {
        int64_t max;
        int rounds;
    } cases[] = {
        {geometricSize(65) * 100 / 95, 1},  // a first-round level is near enough
        {geometricSize(92) + 1, 2},         // above every first-round level: aimed at from them
        {geometricSize(50) * 100 / 80, 2},  // between two: aimed at by interpolation
    };
    for (const auto& c : cases) {
        int rounds = 0;
        auto found = searchLevel({30, 100, c.max, 0, 4}, [&](const std::vector<int>& levels) {
            ++rounds;
            std::vector<int64_t> sizes;
            for (int l : levels) sizes.push_back(geometricSize(l));
            return Result<std::vector<int64_t>>(sizes);
        });
        ASSERT_TRUE(found) << c.max;
        EXPECT_EQ(found->outcome, LevelFound::Outcome::Fits) << c.max;
        EXPECT_LE(found->size, c.max);
        EXPECT_GE(found->size * 10, c.max * 9) << c.max;
        EXPECT_EQ(rounds, c.rounds) << c.max;
    }
}

// This encoder's sizes can double from one quality to the next (it switches
// tables): with nothing near the bound below the jump, the level under it is
// the answer, and the round after the first already shows it.
TEST(SizeSearch, AJumpAboveTheFirstRoundSettlesInTheSecond) {
    const auto jumping = [](int level) { return geometricSize(level) * (level > 82 ? 2 : 1); };
    int rounds = 0;
    auto found = searchLevel({30, 100, jumping(82) * 19 / 10, 0, 4}, [&](const std::vector<int>& levels) {
        ++rounds;
        std::vector<int64_t> sizes;
        for (int l : levels) sizes.push_back(jumping(l));
        return Result<std::vector<int64_t>>(sizes);
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->level, 82);
    EXPECT_EQ(rounds, 2);
}

// An estimate aims the first round: right, it settles there, on the highest
// level that fits; off by a few either way, the next round makes up for it.
TEST(SizeSearch, AnExpectedLevelAimsTheFirstRoundAndAWrongOneCostsARound) {
    const int64_t max = geometricSize(60) + 1;  // 60 is the highest level within
    const struct {
        int expected, rounds;
        LevelFound::Outcome outcome = LevelFound::Outcome::Fits;
        int level = 60;
        int64_t max = 0;  // 0: the one above
    } cases[] = {
        {60, 1},
        {59, 1},
        {64, 2},
        {55, 2},
        {90, 2},
        // At the lowest, and even that too large: said in one round.
        {30, 1, LevelFound::Outcome::TooLarge, 30, geometricSize(30) - 1},
    };
    for (const auto& c : cases) {
        LevelSearch s{30, 100, c.max ? c.max : max, 0, 4};
        s.expected = c.expected;
        int rounds = 0;
        auto found = searchLevel(s, [&](const std::vector<int>& levels) {
            ++rounds;
            return geometricRound(levels);
        });
        ASSERT_TRUE(found) << c.expected;
        EXPECT_EQ(found->outcome, c.outcome) << c.expected;
        EXPECT_EQ(found->level, c.level) << c.expected;
        EXPECT_EQ(rounds, c.rounds) << c.expected;
    }
}

// For an estimate the search goes on past a result near the bound, to the
// highest level within it.
TEST(SizeSearch, UntilBracketedFindsTheHighestLevelWithinTheBound) {
    for (const int64_t max : {geometricSize(65) * 100 / 95, geometricSize(41) + 1, geometricSize(99) + 1}) {
        LevelSearch s{30, 100, max, 0, 4};
        s.untilBracketed = true;
        auto found = searchLevel(s, geometricRound);
        ASSERT_TRUE(found) << max;
        int highest = 30;
        while (highest < 100 && geometricSize(highest + 1) <= max) ++highest;
        EXPECT_EQ(found->level, highest) << max;
    }
}

TEST(SizeSearch, AFailedProbeEndsTheSearch) {
    auto found = searchLevel({30, 100, 50'000, 0, 4},
                             [](const std::vector<int>&) -> Result<std::vector<int64_t>> { return fail("broken"); });
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text, "broken");
}

TEST(SizeLimitNames, SayTheLimitAndAreKnownAgain) {
    CompressOptions o;
    o.MaxSize = 200 * 1024;
    EXPECT_EQ(withSizeLimitSuffix("photo.jpg", o), "photo_200KB.jpg");
    o.MinSize = 20 * 1024;
    EXPECT_EQ(withSizeLimitSuffix("证件照.JPG", o), "证件照_20-200KB.JPG");
    o.MaxSize = 0;
    EXPECT_EQ(withSizeLimitSuffix("a.b.png", o), "a.b_20KB-.png");
    // Dimensions come first and a density last.
    o.MaxSize = 200 * 1024;
    o.MinSize = 0;
    o.Resize = ResizeMode::Fit;
    o.ResizeWidth = 1920;
    o.ResizeHeight = 1080;
    EXPECT_EQ(withSizeLimitSuffix("photo.jpg", o), "photo_1920x1080_200KB.jpg");
    o.MaxSize = 0;
    o.Resize = ResizeMode::Exact;
    o.ResizeWidth = 413;
    o.ResizeHeight = 626;
    EXPECT_EQ(withSizeLimitSuffix("证件照.jpg", o), "证件照_413x626.jpg");
    o.Dpi = 300;
    EXPECT_EQ(withSizeLimitSuffix("证件照.jpg", o), "证件照_413x626_300dpi.jpg");
    o.Resize = ResizeMode::None;
    EXPECT_EQ(withSizeLimitSuffix("scan.png", o), "scan_300dpi.png");
    for (const char* name : {"photo_200KB.jpg", "x_20-40KB.png", "x_20KB-.gif", "_1KB.jpg", "a_413x626.jpg",
                             "a_1920x1080_200KB.jpg", "a_413x626_20-40KB_300dpi.jpg", "a_300dpi.png"})
        EXPECT_TRUE(hasSizeLimitName(name)) << name;
    for (const char* name : {"photo.jpg", "photo200KB.jpg", "photo_KB.jpg", "photo_200kb.jpg", "photo_-40KB.jpg",
                             "photo_200KB.jpg.bak", "a_413x.jpg", "a_x626.jpg", "a413x626.jpg", "a_dpi.png"})
        EXPECT_FALSE(hasSizeLimitName(name)) << name;
}

int64_t sizeOf(const std::string& path) { return static_cast<int64_t>(readFile(path).size()); }

CompressOptions limited(int64_t max, int64_t min = 0) {
    CompressOptions o;
    o.MaxSize = max;
    o.MinSize = min;
    return o;
}

// The size of the engine's plain line at `quality` on the JPEG at `path`, mark included.
int64_t markedJpegSize(const std::string& path, int quality) {
    const auto run = runProgram({std::string(GLIMSOR_TOOL_FOLDER) + "/cjpeg-mod", "-optimize", "-quant-baseline",
                                 "-quality", std::to_string(quality), "-sample", "1x1", "-quant-table", "3", path});
    return static_cast<int64_t>(run.out.size() + kTrailer.size());
}

// A photo whose size the quality moves a good deal.
struct Photo {
    TempDir tmp;
    std::string path = tmp / "photo.jpg";
    std::string bytes;
    Photo() {
        writeJpeg(path, 480, 360, 98);
        bytes = readFile(path);
    }
};

TEST(SizeLimitJpeg, ANewFileBesideTheOriginalLandsJustUnderTheLimit) {
    Photo p;
    const int64_t max = static_cast<int64_t>(p.bytes.size()) / 3;
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(max)).Compress(CompressInput{p.path, nullptr, true});
    ASSERT_TRUE(r) << r.error().text;
    const std::string named = withSizeLimitSuffix("photo.jpg", limited(max));
    EXPECT_EQ(r->path, p.tmp / named);
    EXPECT_EQ(readFile(p.path), p.bytes);
    EXPECT_TRUE(IsCompressed(r->path));
    EXPECT_LE(sizeOf(r->path), max);
    EXPECT_GE(sizeOf(r->path), max * 9 / 10);
    EXPECT_GE(r->quality, 30);
    EXPECT_LT(r->quality, 100);
    EXPECT_GT(markedJpegSize(p.path, r->quality + 1), max) << "quality " << r->quality << " is not the highest";

    // Again over the same folder: the photo has its result, and the result is one.
    const std::string result = readFile(r->path);
    for (const std::string& input : {p.path, r->path}) {
        auto again = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(max)).Compress(CompressInput{input, nullptr, true});
        ASSERT_FALSE(again) << input;
        EXPECT_TRUE(isLeftAsIs(again.error())) << again.error().text;
    }
    EXPECT_EQ(readFile(r->path), result);
    EXPECT_EQ(listTree(p.tmp.path()).size(), 2u);
}

// A photo of a few megapixels, with a large comment that the encoder copies
// into every result: the quality chosen is the highest whose result, comment
// and mark included, fits, and nothing of the search is left beside it.
TEST(SizeLimitJpeg, ALargePhotoLandsOnTheHighestQualityWithinTheLimit) {
    TempDir tmp;
    const std::string path = tmp / "large.jpg";
    writeJpeg(path, 1800, 1200, 95);
    std::string bytes = readFile(path);
    const std::string comment(20'000, 'c');
    bytes.insert(
        2, std::string("\xFF\xFE") + char((comment.size() + 2) >> 8) + char((comment.size() + 2) & 0xFF) + comment);
    writeFile(path, bytes);
    const int64_t max = static_cast<int64_t>(bytes.size()) / 2;
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(max)).Compress(CompressInput{path, nullptr, true});
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->note, "");
    EXPECT_LE(sizeOf(r->path), max);
    EXPECT_NE(readFile(r->path).find(comment), std::string::npos);
    const auto encodedAt = [&](int quality) { return markedJpegSize(path, quality); };
    EXPECT_EQ(encodedAt(r->quality), sizeOf(r->path));
    EXPECT_GT(encodedAt(r->quality + 1), max) << "quality " << r->quality;
    EXPECT_EQ(listTree(tmp.path()).size(), 2u) << "the photo and its result";
}

TEST(SizeLimitJpeg, RangesThatCannotBeMetKeepNothing) {
    Photo p;
    const int64_t size = static_cast<int64_t>(p.bytes.size());
    const struct {
        int64_t max, min;
        const char* says;
    } cases[] = {
        {size - 1, size - 2, "不会用无用数据填充"},
        {0, size + 1, "已小于大小下限"},
    };
    for (const auto& c : cases) {
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(c.max, c.min)).Compress(p.path);
        ASSERT_FALSE(r) << c.says;
        EXPECT_NE(r.error().text.find(c.says), std::string::npos) << r.error().text;
        EXPECT_NE(r.error().text.find(p.path), std::string::npos) << r.error().text;
        EXPECT_FALSE(isLeftAsIs(r.error())) << c.says;
        EXPECT_EQ(listTree(p.tmp.path()), std::vector<std::string>{"photo.jpg"}) << c.says;
    }
}

// Below the lowest quality worth keeping, fewer pixels: unless they are fixed.
TEST(SizeLimitJpeg, BelowTheQualityFloorThePictureShrinksUnlessItsSizeIsExact) {
    Photo p;
    const int64_t max = 3 * 1024;
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(max)).Compress(CompressInput{p.path, nullptr, true});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->path, p.tmp / "photo_3KB.jpg");
    EXPECT_LE(sizeOf(r->path), max);
    EXPECT_GE(r->quality, 30);
    EXPECT_LT(r->width, 480);
    EXPECT_LT(r->height, 360);
    // The aspect stays.
    EXPECT_NEAR(static_cast<double>(r->width) / r->height, 480.0 / 360.0, 0.05);
    EXPECT_EQ(r->note, "为达到大小上限, 尺寸缩小到 " + std::to_string(r->width) + "x" + std::to_string(r->height));
    EXPECT_EQ(readFile(p.path), p.bytes);

    CompressOptions exact = limited(max);
    exact.Resize = ResizeMode::Exact;
    exact.ResizeWidth = 480;
    exact.ResizeHeight = 360;
    auto fixed = NewCompressor(GLIMSOR_TOOL_FOLDER, exact).Compress(p.path);
    ASSERT_FALSE(fixed);
    EXPECT_NE(fixed.error().text.find("尺寸须为 480x360, 质量降到 30"), std::string::npos) << fixed.error().text;
    EXPECT_FALSE(isLeftAsIs(fixed.error()));
    EXPECT_EQ(listTree(p.tmp.path()), (std::vector<std::string>{"photo.jpg", "photo_3KB.jpg"}));
}

TEST(SizeLimitJpeg, LeavesAFittingPhotoAndTheUsersFileAtTheName) {
    Photo p;
    const int64_t size = static_cast<int64_t>(p.bytes.size());
    auto fits = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(size)).Compress(p.path);
    ASSERT_FALSE(fits);
    EXPECT_TRUE(isLeftAsIs(fits.error())) << fits.error().text;

    const std::string theirs = p.tmp / withSizeLimitSuffix("photo.jpg", limited(size / 2));
    writeFile(theirs, "the user's own");
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, limited(size / 2)).Compress(p.path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("未覆盖"), std::string::npos) << r.error().text;
    EXPECT_EQ(readFile(theirs), "the user's own");
}

TEST(SizeLimitJpeg, ACustomFolderKeepsTheOriginalsName) {
    Photo p;
    CompressOptions o = limited(static_cast<int64_t>(p.bytes.size()) / 2);
    o.OutputMode = OutputMode::Custom;
    o.OutputDir = p.tmp / "out";
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(p.path);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, p.tmp / "out/photo.jpg");
    EXPECT_EQ(readFile(p.path), p.bytes);

    // Run over the output folder itself, the result is named as one beside its original.
    const std::string result = readFile(*r);
    o.MaxSize = static_cast<int64_t>(result.size()) / 2;
    auto over = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(*r);
    ASSERT_TRUE(over) << over.error().text;
    EXPECT_EQ(*over, p.tmp / ("out/" + withSizeLimitSuffix("photo.jpg", o)));
    EXPECT_EQ(readFile(*r), result);
}

}  // namespace

namespace {

TEST(SizeLimitWebp, CwebpsOwnSearchFitsTheLimitAndSaysWhenItCannot) {
    Photo p;
    CompressOptions o;
    o.Format = CompressFormat::WebpLossy;
    auto plain = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(p.path);
    ASSERT_TRUE(plain) << plain.error().text;
    const int64_t plainSize = sizeOf(*plain);

    o.MaxSize = plainSize / 2;
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(p.path);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, p.tmp / withSizeLimitSuffix("photo.webp", o));
    EXPECT_LE(sizeOf(*r), o.MaxSize);
    EXPECT_GE(sizeOf(*r), o.MaxSize * 8 / 10);
    EXPECT_TRUE(IsCompressed(*r));

    o.MaxSize = 600;
    auto tooSmall = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(p.path);
    ASSERT_FALSE(tooSmall);
    EXPECT_NE(tooSmall.error().text.find("不缩小图片尺寸就达不到"), std::string::npos) << tooSmall.error().text;
    EXPECT_FALSE(exists(p.tmp / withSizeLimitSuffix("photo.webp", o)));
}

}  // namespace

namespace {

// The frames and the logical screen of a GIF, as a viewer reads them.
struct GifShape {
    int frames = 0, width = 0, height = 0;
};
GifShape gifShape(const std::string& path) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) return {};
    GifShape shape;
    if (DGifSlurp(gif) == GIF_OK) shape = {gif->ImageCount, gif->SWidth, gif->SHeight};
    DGifCloseFile(gif, &err);
    return shape;
}

// The width and height in a PNG's header.
Dimensions pngHeaderSize(const std::string& bytes) {
    const auto be = [&](size_t at) {
        int v = 0;
        for (size_t i = 0; i < 4; ++i) v = v * 256 + static_cast<unsigned char>(bytes.at(at + i));
        return v;
    };
    return {be(16), be(20)};
}

// A PNG and an animated GIF through their tools' own settings: a range within
// reach lands in it as a new file (a PNG whose lowest quality is still too
// large on fewer pixels, its alpha kept), one out of reach says why and keeps
// nothing.
TEST(SizeLimitPngGif, ReachesTheRangeOrSaysWhyAndKeepsNothing) {
    TempDir tmp;
    // Small: each trial of a PNG runs the whole chain, whose last pass is slow.
    writePng(tmp / "still.png", 64, 48, true);
    writeGif(tmp / "moving.gif", 96, 72, 4);
    for (const char* name : {"still.png", "moving.gif"}) {
        const std::string original = tmp / name;
        const std::string bytes = readFile(original);
        const bool png = std::string(name) == "still.png";
        // The plain run's result, in a folder of its own, sizes the ranges.
        CompressOptions plain;
        plain.OutputMode = OutputMode::Custom;
        plain.OutputDir = tmp / "plain";
        auto p = NewCompressor(GLIMSOR_TOOL_FOLDER, plain).Compress(original);
        ASSERT_TRUE(p) << p.error().text;
        const int64_t plainSize = sizeOf(*p);
        struct Case {
            int64_t max, min;
            const char* says;  // nullptr: reached
            ResizeMode resize = ResizeMode::None;
        };
        std::vector<Case> cases{
            {plainSize * 3 / 4, 0, nullptr},
            {plainSize + 2, plainSize + 1, "不会用无用数据填充"},
            {200, 0, "仍有"},
        };
        // Below the PNG's lowest quality: fewer pixels, unless they are fixed.
        if (png) {
            cases.push_back({plainSize / 4, 0, nullptr});
            cases.push_back({plainSize / 4, 0, "尺寸须为 64x48", ResizeMode::Exact});
        }
        for (const auto& c : cases) {
            CompressOptions o = limited(c.max, c.min);
            o.Resize = c.resize;
            o.ResizeWidth = 64;
            o.ResizeHeight = 48;
            const std::string result = tmp / withSizeLimitSuffix(name, o);
            auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{original, nullptr, false});
            EXPECT_EQ(readFile(original), bytes) << name;
            if (c.says) {
                ASSERT_FALSE(r) << name << " " << c.max;
                EXPECT_NE(r.error().text.find(c.says), std::string::npos) << r.error().text;
                EXPECT_NE(r.error().text.find(original), std::string::npos) << r.error().text;
                EXPECT_FALSE(exists(result)) << result;
                continue;
            }
            ASSERT_TRUE(r) << name << ": " << r.error().text;
            EXPECT_EQ(r->path, result);
            EXPECT_LE(sizeOf(result), c.max) << name;
            EXPECT_TRUE(IsCompressed(result)) << name;
            if (!png) continue;
            const std::string out = readFile(result);
            EXPECT_NE(out.find("tRNS"), std::string::npos) << "alpha lost at " << c.max;
            const Dimensions got = pngHeaderSize(out);
            if (c.max == plainSize / 4) {
                EXPECT_LT(got.width, 64);
                EXPECT_NEAR(got.height, got.width * 3 / 4, 1);
                EXPECT_EQ(r->note,
                          "为达到大小上限, 尺寸缩小到 " + std::to_string(got.width) + "x" + std::to_string(got.height));
            } else {
                EXPECT_EQ(got, (Dimensions{64, 48}));
                EXPECT_EQ(r->note, "");
            }
        }
        EXPECT_EQ(gifShape(tmp / "moving_" + std::to_string(plainSize * 3 / 4 / 1024) + "KB.gif").frames, png ? 0 : 4);
    }
}

// A grainy photo loses more to being made smaller than its pixels (the scaler
// smooths the grain), and a quantiser's sizes hardly grow with its quality:
// the first smaller picture falls well short, so a larger one fills the room.
TEST(SizeLimitPngGif, APngMadeSmallerIsNoSmallerThanTheLimitNeeds) {
    TempDir tmp;
    writePng(tmp / "grain.png", 200, 150, false, 40);
    const int64_t max = sizeOf(tmp / "grain.png") / 4;
    auto r =
        NewCompressor(GLIMSOR_TOOL_FOLDER, limited(max)).Compress(CompressInput{tmp / "grain.png", nullptr, false});
    ASSERT_TRUE(r) << r.error().text;
    const Dimensions got = pngHeaderSize(readFile(r->path));
    EXPECT_LT(got.width, 200);
    EXPECT_EQ(r->note, "为达到大小上限, 尺寸缩小到 " + std::to_string(got.width) + "x" + std::to_string(got.height));
    EXPECT_LE(sizeOf(r->path), max);
    EXPECT_GE(sizeOf(r->path) * 10, max * 9) << got.width << "x" << got.height;
}

// A limit beyond the fewest colours and the most lossiness shrinks the GIF,
// every frame of it.
TEST(SizeLimitPngGif, AGifShrunkToFitStaysAnimated) {
    TempDir tmp;
    writeGif(tmp / "moving.gif", 160, 120, 4);
    const CompressOptions o = limited(static_cast<int64_t>(readFile(tmp / "moving.gif").size()) / 12);
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{tmp / "moving.gif", nullptr, false});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_LE(sizeOf(r->path), o.MaxSize);
    const GifShape shape = gifShape(r->path);
    EXPECT_EQ(shape.frames, 4);
    EXPECT_LT(shape.width, 160);
    EXPECT_LT(shape.height, 120);
    EXPECT_GT(shape.width, 0);
    EXPECT_EQ(r->note,
              "为达到大小上限, 尺寸缩小到 " + std::to_string(shape.width) + "x" + std::to_string(shape.height));
}

}  // namespace
