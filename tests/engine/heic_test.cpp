// HEIC photos, made at test time by heic_fixture with libheif's own encoder,
// become upright JPEG or WebP files beside them, with their profile and
// metadata; the photo itself is only read. The pure parts on hand-made input.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "common/strformat.hpp"
#include "engine/compressor.hpp"
#include "engine/formats/heic_parts.hpp"
#include "engine/orientation.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

using Bytes = std::vector<unsigned char>;

// ---- fixtures --------------------------------------------------------------

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, unsigned v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A little-endian TIFF as a phone writes it: the camera's make, the
// orientation, the date taken (in the EXIF IFD) and a GPS IFD.
std::string phoneExif(int orientation) {
    std::string t = "II";
    put16(t, 42);
    put32(t, 8);
    const unsigned exifIfd = 8 + 2 + 4 * 12 + 4, gpsIfd = exifIfd + 2 + 12 + 4, strings = gpsIfd + 2 + 12 + 4;
    put16(t, 4);
    const unsigned tags[4][4] = {{271, 2, 6, strings},
                                 {274, 3, 1, static_cast<unsigned>(orientation)},
                                 {0x8769, 4, 1, exifIfd},
                                 {0x8825, 4, 1, gpsIfd}};
    for (const auto& tag : tags) {
        put16(t, tag[0]);
        put16(t, tag[1]);
        put32(t, tag[2]);
        put32(t, tag[3]);
    }
    put32(t, 0);
    put16(t, 1);  // the EXIF IFD: DateTimeOriginal
    put16(t, 0x9003);
    put16(t, 2);
    put32(t, 20);
    put32(t, strings + 6);
    put32(t, 0);
    put16(t, 1);  // the GPS IFD: its version
    put16(t, 0);
    put16(t, 1);
    put32(t, 4);
    put32(t, 0x00000202);
    put32(t, 0);
    t += std::string("Apple", 6) + std::string("2024:05:01 12:34:56", 20);
    return t;
}

// An ICC profile's header (an empty tag table, which PNG's checks accept) and
// its name, large enough to need two APP2 segments.
std::string displayP3Profile() {
    std::string icc(70000, '\0');
    const unsigned size = static_cast<unsigned>(icc.size());
    for (int i = 0; i < 4; ++i) icc[i] = static_cast<char>(size >> (24 - 8 * i));
    icc.replace(12, 12, "mntrRGB XYZ ");
    icc.replace(36, 4, "acsp");
    icc.replace(68, 12, std::string("\0\0\xF6\xD6\0\1\0\0\0\0\xD3\x2D", 12));  // D50
    icc.replace(132, 10, "Display P3");
    return icc;
}

struct Fixture {
    int orientation = 1;
    int exifOrientation = 0;  // 0: no EXIF
    bool profile = false, xmp = false, tenBits = false, thumbnail = false, second = false, alpha = false;
    int nclxPrimaries = 0, nclxTransfer = 0;  // 0: libheif's own description
};

void makeHeic(const TempDir& dir, const std::string& path, const Fixture& f, int width = 64, int height = 32) {
    std::vector<std::string> args{HEIC_FIXTURE, "--orientation=" + std::to_string(f.orientation)};
    if (f.exifOrientation) {
        writeFile(dir / "in.exif", phoneExif(f.exifOrientation));
        args.push_back("--exif=" + (dir / "in.exif"));
    }
    if (f.profile) {
        writeFile(dir / "in.icc", displayP3Profile());
        args.push_back("--icc=" + (dir / "in.icc"));
    }
    if (f.xmp) {
        writeFile(dir / "in.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>rating 5</x:xmpmeta>");
        args.push_back("--xmp=" + (dir / "in.xmp"));
    }
    if (f.tenBits) args.push_back("--bits=10");
    if (f.thumbnail) args.push_back("--thumbnail");
    if (f.second) args.push_back("--second");
    if (f.alpha) args.push_back("--alpha");
    if (f.nclxPrimaries)
        args.push_back("--nclx=" + std::to_string(f.nclxPrimaries) + "," + std::to_string(f.nclxTransfer));
    for (auto s : {std::to_string(width), std::to_string(height), path}) args.push_back(s);
    const ProgramRun run = runProgram(args);
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
}

// ---- reading the results ---------------------------------------------------

struct Decoded {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Bytes exif, icc, xmp;  // the payloads after their signatures; the ICC chunks joined
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Bytes after(const jpeg_saved_marker_ptr m, size_t skip) { return Bytes(m->data + skip, m->data + m->data_length); }

Decoded decodeJpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    Decoded d;
    for (auto m = cinfo.marker_list; m; m = m->next) {
        const std::string head(reinterpret_cast<const char*>(m->data), std::min<size_t>(m->data_length, 29));
        if (m->marker == JPEG_APP0 + 1 && head.starts_with(std::string("Exif\0\0", 6))) d.exif = after(m, 6);
        if (m->marker == JPEG_APP0 + 1 && head.starts_with("http://ns.adobe.com/xap/1.0/")) d.xmp = after(m, 29);
        if (m->marker == JPEG_APP0 + 2 && head.starts_with("ICC_PROFILE")) {
            const Bytes chunk = after(m, 14);
            d.icc.insert(d.icc.end(), chunk.begin(), chunk.end());
        }
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    d.width = static_cast<int>(cinfo.output_width);
    d.height = static_cast<int>(cinfo.output_height);
    d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char* row = &d.rgb[static_cast<size_t>(cinfo.output_scanline) * d.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return d;
}

// The colour of the stored quarter that the shown pixel (x, y) comes from,
// by EXIF's meaning of the orientation, for a stored `w` x `h` picture.
enum Quarter { Red, Green, Blue, White };
Quarter storedQuarter(int orientation, int x, int y, int w, int h) {
    int sx = x, sy = y;
    switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
    }
    const bool right = sx >= w / 2, bottom = sy >= h / 2;
    return bottom ? (right ? White : Blue) : (right ? Green : Red);
}

bool looksLike(const unsigned char* p, Quarter q) {
    static const int kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - kColours[q][c]) > 48) return false;
    return true;
}

// The picture shows the stored one as the orientation says, quarter by quarter.
void expectShownAs(const Decoded& d, int orientation, int w, int h) {
    const bool turned = orientation >= 5;
    ASSERT_EQ(d.width, turned ? h : w);
    ASSERT_EQ(d.height, turned ? w : h);
    for (int qy : {1, 3})
        for (int qx : {1, 3}) {
            const int x = d.width * qx / 4, y = d.height * qy / 4;
            EXPECT_TRUE(looksLike(d.at(x, y), storedQuarter(orientation, x, y, w, h)))
                << "orientation " << orientation << " at " << x << "," << y;
        }
}

// A profile's colourant tag (rXYZ, gXYZ, bXYZ) as X, Y, Z; empty when missing.
std::vector<double> colourant(const Bytes& icc, const char* tag) {
    auto be32 = [&](size_t at) {
        return at + 4 <= icc.size() ? uint32_t{icc[at]} << 24 | icc[at + 1] << 16 | icc[at + 2] << 8 | icc[at + 3] : 0u;
    };
    for (uint32_t i = 0, n = be32(128); i < n && i < 100; ++i) {
        const size_t entry = 132 + size_t{12} * i;
        if (entry + 12 > icc.size() || std::memcmp(&icc[entry], tag, 4) != 0) continue;
        const size_t at = be32(entry + 4) + 8;
        std::vector<double> xyz;
        for (size_t k = 0; k < 3; ++k) xyz.push_back(static_cast<int32_t>(be32(at + 4 * k)) / 65536.0);
        return xyz;
    }
    return {};
}

CompressOptions withFormat(CompressFormat f) {
    CompressOptions o = DefaultOptions();
    o.Format = f;
    return o;
}

std::string withoutMark(std::string bytes) {
    if (bytes.size() >= kTrailer.size()) bytes.resize(bytes.size() - kTrailer.size());
    return bytes;
}

}  // namespace

// Every transform a phone writes, with an EXIF orientation that agrees, and
// two that disagree (the transform is what viewers apply): each result stands
// as the photo is shown, and says orientation 1.
TEST(Heic, EachOrientationComesOutUprightWithOrientationOneInItsExif) {
    struct Case {
        int transform, exif;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {1, 6}, {8, 1}};
    TempDir dir;
    for (const Case& c : cases) {
        const std::string name = "o" + std::to_string(c.transform) + "e" + std::to_string(c.exif);
        makeHeic(dir, dir / (name + ".heic"), {.orientation = c.transform, .exifOrientation = c.exif});
        auto done = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(dir / (name + ".heic"));
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(*done, dir / (name + ".jpg"));
        const Decoded d = decodeJpeg(readFile(*done));
        expectShownAs(d, c.transform, 64, 32);
        ASSERT_FALSE(d.exif.empty()) << name;
        EXPECT_EQ(exifOrientation(d.exif), 1) << name;
    }
}

// The date taken, the camera and GPS come over byte for byte (orientation
// aside), the profile in as many segments as it needs, the XMP packet too;
// into a WebP the profile goes, as for every other WebP conversion.
TEST(Heic, ProfileAndMetadataReachTheResult) {
    TempDir dir;
    makeHeic(dir, dir / "p3.heic", {.orientation = 6, .exifOrientation = 6, .profile = true, .xmp = true});
    const std::string heic = readFile(dir / "p3.heic");

    auto jpeg = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(dir / "p3.heic");
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    const Decoded d = decodeJpeg(readFile(*jpeg));
    const std::string icc = displayP3Profile();
    EXPECT_EQ(std::string(d.icc.begin(), d.icc.end()), icc);
    EXPECT_EQ(std::string(d.xmp.begin(), d.xmp.end()), readFile(dir / "in.xmp"));
    EXPECT_EQ(std::string(d.exif.begin(), d.exif.end()), phoneExif(1));

    auto webp = NewCompressor(GLIMSOR_TOOL_FOLDER, withFormat(CompressFormat::WebpLossy)).Compress(dir / "p3.heic");
    ASSERT_TRUE(webp) << webp.error().text;
    EXPECT_EQ(*webp, dir / "p3.webp");
    const std::string w = withoutMark(readFile(*webp));
    EXPECT_NE(w.find("ICCP"), std::string::npos);
    EXPECT_NE(w.find(icc.substr(0, 200)), std::string::npos);
    int width = 0, height = 0;
    ASSERT_TRUE(WebPGetInfo(reinterpret_cast<const uint8_t*>(w.data()), w.size(), &width, &height));
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 64);
    EXPECT_EQ(readFile(dir / "p3.heic"), heic);
}

// A 10-bit photo (as HDR phones write) comes out in 8 bits with its colours.
TEST(Heic, TenBitPhotoBecomesAnEightBitJpeg) {
    TempDir dir;
    makeHeic(dir, dir / "deep.heic", {.tenBits = true});
    auto done = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(dir / "deep.heic");
    ASSERT_TRUE(done) << done.error().text;
    expectShownAs(decodeJpeg(readFile(*done)), 1, 64, 32);
}

// Only the primary picture is converted, and the row says what was not.
TEST(Heic, SeveralImagesConvertThePrimaryAndSayWhatWasLeftOut) {
    TempDir dir;
    makeHeic(dir, dir / "burst.heic", {.thumbnail = true, .second = true});
    makeHeic(dir, dir / "single.heic", {});
    const Compressor c = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());
    auto burst = c.Compress(CompressInput{dir / "burst.heic", nullptr, false});
    ASSERT_TRUE(burst) << burst.error().text;
    EXPECT_EQ(burst->note, "HEIC → JPEG，只转换了主图，未转换: 另 1 张图片、1 张缩略图");
    auto single = c.Compress(CompressInput{dir / "single.heic", nullptr, false});
    ASSERT_TRUE(single) << single.error().text;
    EXPECT_EQ(single->note, "HEIC → JPEG");
}

// A photo described only by nclx gets the profile of its primaries and
// curve; one that says sRGB needs none; an HDR curve no profile here says
// gets none, and the row tells so.
TEST(Heic, NclxDescriptionBecomesTheMatchingProfile) {
    struct Case {
        const char* name;
        int primaries, transfer;
        std::vector<std::vector<double>> rgbXyz;  // D50-adapted; empty for no profile
        bool colourNote;
    };
    const Case cases[] = {
        {"p3", 12, 13, {{0.5151, 0.2412, -0.0011}, {0.2920, 0.6922, 0.0419}, {0.1571, 0.0666, 0.7841}}, false},
        {"bt2020", 9, 1, {{0.6734, 0.2790, -0.0019}, {0.1656, 0.6753, 0.0300}, {0.1251, 0.0457, 0.7970}}, false},
        {"srgb", 1, 13, {}, false},
        {"pq", 9, 16, {}, true},
    };
    TempDir dir;
    const Compressor c = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());
    for (const Case& k : cases) {
        makeHeic(dir, dir / (std::string(k.name) + ".heic"),
                 {.nclxPrimaries = k.primaries, .nclxTransfer = k.transfer});
        auto done = c.Compress(CompressInput{dir / (std::string(k.name) + ".heic"), nullptr, false});
        ASSERT_TRUE(done) << k.name << ": " << done.error().text;
        const Decoded d = decodeJpeg(readFile(done->path));
        EXPECT_EQ(done->note.find("颜色可能与原图不同") != std::string::npos, k.colourNote)
            << k.name << ": " << done->note;
        if (k.rgbXyz.empty()) {
            EXPECT_TRUE(d.icc.empty()) << k.name;
            continue;
        }
        int i = 0;
        for (const char* tag : {"rXYZ", "gXYZ", "bXYZ"}) {
            const std::vector<double> xyz = colourant(d.icc, tag);
            ASSERT_EQ(xyz.size(), 3u) << k.name << " " << tag;
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(xyz[j], k.rgbXyz[i][j], 0.002) << k.name << " " << tag;
            ++i;
        }
    }
}

// Half-transparent pixels lie on white in a JPEG, with or without new
// dimensions and a size limit, as any picture with alpha does.
TEST(Heic, AlphaIsFlattenedOnWhite) {
    TempDir dir;
    makeHeic(dir, dir / "a.heic", {.alpha = true});
    CompressOptions limited = DefaultOptions();
    limited.MaxSize = 200 * 1024;
    for (const CompressOptions& o : {DefaultOptions(), limited}) {
        auto done = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(dir / "a.heic");
        ASSERT_TRUE(done) << done.error().text;
        const Decoded d = decodeJpeg(readFile(*done));
        ASSERT_EQ(d.width, 64);
        const unsigned char* red = d.at(16, 8);  // the red quarter, half on white
        EXPECT_GT(red[0], 230);
        EXPECT_NEAR(red[1], 127, 24);
        EXPECT_NEAR(red[2], 127, 24);
    }
}

// The photo is never replaced: the JPEG takes its name beside it, over
// nothing or over an earlier result; a file of the user's there stays, and
// so does a photo that only claims to be HEIC.
TEST(Heic, ResultGoesBesideThePhotoAndNeverOverAFileOfTheUsers) {
    TempDir dir;
    makeHeic(dir, dir / "a.heic", {});
    const std::string heic = readFile(dir / "a.heic");
    const Compressor c = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());
    ASSERT_TRUE(c.Compress(dir / "a.heic"));
    ASSERT_TRUE(c.Compress(dir / "a.heic")) << "an earlier result gives way";
    EXPECT_EQ(readFile(dir / "a.heic"), heic);
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"a.heic", "a.jpg"}));

    std::filesystem::copy_file(dir / "a.heic", dir / "b.hif");
    writeFile(dir / "b.jpg", "the user's own");
    auto refused = c.Compress(dir / "b.hif");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text.find("不是本程序的压缩结果"), std::string::npos) << refused.error().text;
    EXPECT_EQ(readFile(dir / "b.jpg"), "the user's own");

    // New dimensions for the JPEG and the WebP; a WebP holds no density, as
    // for any other WebP: beside a resize the row says so, alone it is refused.
    CompressOptions resized = DefaultOptions();
    resized.Resize = ResizeMode::Exact;
    resized.ResizeWidth = 16;
    resized.ResizeHeight = 12;
    auto exact = NewCompressor(GLIMSOR_TOOL_FOLDER, resized).Compress(CompressInput{dir / "a.heic", nullptr, false});
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(baseName(exact->path), "a_16x12.jpg");
    const Decoded small = decodeJpeg(withoutMark(readFile(exact->path)));
    EXPECT_EQ((std::vector{small.width, small.height}), (std::vector{16, 12}));
    std::filesystem::remove(exact->path);
    resized.Format = CompressFormat::WebpLossy;
    auto webp = NewCompressor(GLIMSOR_TOOL_FOLDER, resized).Compress(CompressInput{dir / "a.heic", nullptr, false});
    ASSERT_TRUE(webp) << webp.error().text;
    EXPECT_EQ(baseName(webp->path), "a_16x12.webp");
    EXPECT_EQ((std::vector{webp->width, webp->height}), (std::vector{16, 12}));
    std::filesystem::remove(webp->path);
    resized.Dpi = 300;
    auto withDpi = NewCompressor(GLIMSOR_TOOL_FOLDER, resized).Compress(CompressInput{dir / "a.heic", nullptr, false});
    ASSERT_TRUE(withDpi) << withDpi.error().text;
    EXPECT_NE(withDpi->note.find("未写入 dpi"), std::string::npos) << withDpi->note;
    std::filesystem::remove(withDpi->path);
    resized.Resize = ResizeMode::None;
    auto noDensity = NewCompressor(GLIMSOR_TOOL_FOLDER, resized).Compress(dir / "a.heic");
    ASSERT_FALSE(noDensity);
    EXPECT_TRUE(isLeftAsIs(noDensity.error())) << noDensity.error().text;

    writeFile(dir / "c.heif", "not a photo at all");
    auto fake = c.Compress(dir / "c.heif");
    ASSERT_FALSE(fake);
    EXPECT_NE(fake.error().text.find("不是 HEIC/HEIF 文件"), std::string::npos) << fake.error().text;
    EXPECT_FALSE(exists(dir / "c.jpg"));
}

// An upload limit holds for a HEIC photo's JPEG, its metadata counted; one it
// cannot reach leaves nothing.
TEST(Heic, SizeLimitIsMetWithTheMetadataCounted) {
    TempDir dir;
    makeHeic(dir, dir / "a.heic", {.orientation = 6, .exifOrientation = 6}, 512, 384);
    CompressOptions o = DefaultOptions();
    o.MaxSize = 6 * 1024;
    auto done = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{dir / "a.heic", nullptr, false});
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->path, dir / "a_6KB.jpg");
    EXPECT_LE(done->size, o.MaxSize);
    EXPECT_GE(done->quality, 30);
    EXPECT_EQ((std::vector{done->width, done->height}), (std::vector{384, 512}));
    const Decoded d = decodeJpeg(withoutMark(readFile(done->path)));
    EXPECT_EQ(std::string(d.exif.begin(), d.exif.end()), phoneExif(1));

    // Below the lowest quality worth keeping: fewer pixels, and the row says so.
    o.MaxSize = 1536;
    auto shrunk = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{dir / "a.heic", nullptr, false});
    ASSERT_TRUE(shrunk) << shrunk.error().text;
    EXPECT_LE(shrunk->size, o.MaxSize);
    EXPECT_LT(shrunk->width, 384);
    EXPECT_TRUE(shrunk->note.starts_with(
        strprintf("为达到大小上限, 尺寸缩小到 %dx%d, HEIC → JPEG", shrunk->width, shrunk->height)))
        << shrunk->note;

    o.MaxSize = 400;
    auto tooSmall = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(dir / "a.heic");
    ASSERT_FALSE(tooSmall);
    EXPECT_TRUE(tooSmall.error().text.starts_with("无法达到大小上限 400 B")) << tooSmall.error().text;
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"a.heic", "a_1KB.jpg", "a_6KB.jpg", "in.exif"}));

    // Its WebP reaches a limit through cwebp's own search, upright.
    o.Format = CompressFormat::WebpLossy;
    o.MaxSize = 4 * 1024;
    auto webp = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{dir / "a.heic", nullptr, false});
    ASSERT_TRUE(webp) << webp.error().text;
    EXPECT_EQ(baseName(webp->path), "a_4KB.webp");
    EXPECT_LE(webp->size, o.MaxSize);
    EXPECT_EQ((std::vector{webp->width, webp->height}), (std::vector{384, 512}));
}

// The command line without a format passes HEIC photos over, as it always
// has; asked for a format, it converts them.
TEST(Heic, BareCommandLinePassesThemOverAsEver) {
    TempDir dir, tmp;
    const std::string photos = dir / "photos";
    std::filesystem::create_directory(photos);
    makeHeic(dir, photos + "/a.heic", {});
    const ProgramRun bare = runProgram({GLIMSOR_EXECUTABLE, photos}, tempFolderEnv(tmp.path()));
    EXPECT_TRUE(bare.exitedWith(0)) << bare.err;
    EXPECT_EQ(bare.out, "📁 目录: " + photos + "\n  完成 0 张, 节省 0 B\n\n");
    const ProgramRun named = runProgram({GLIMSOR_EXECUTABLE, photos + "/a.heic"}, tempFolderEnv(tmp.path()));
    EXPECT_EQ(named.out, "✗ 不支持格式: " + photos + "/a.heic\n") << named.err;
    EXPECT_EQ(listTree(photos), std::vector<std::string>{"a.heic"});

    for (const char* format : {"--format=jpeg", "--format=webp"}) {
        const ProgramRun asked = runProgram({GLIMSOR_EXECUTABLE, format, photos}, tempFolderEnv(tmp.path()));
        EXPECT_TRUE(asked.exitedWith(0)) << asked.err;
        EXPECT_NE(asked.out.find("压缩: a.heic"), std::string::npos) << asked.out;
    }
    EXPECT_EQ(listTree(photos), (std::vector<std::string>{"a.heic", "a.jpg", "a.webp"}));
}

TEST(HeicParts, DecoderReportIsRead) {
    struct Case {
        const char* output;
        bool found;
        DecodedSize size;
    };
    const Case cases[] = {
        {"4032x3024\n", true, {4032, 3024}},
        {"4032x3024\r\nleft images=0 thumbnails=1 depth=0 auxiliary=0\r\n", true, {4032, 3024, 0, 1}},
        {"warning: odd box\n640x480\nleft images=2 thumbnails=1 depth=1 auxiliary=3\n", true, {640, 480, 2, 1, 1, 3}},
        {"left images=1 thumbnails=0 depth=0 auxiliary=0\n", false, {}},
        {"8x8\nalpha\ncolour unknown\nleft images=1 thumbnails=0 depth=0 auxiliary=0\n",
         true,
         {8, 8, 1, 0, 0, 0, true, true}},
        {"0x10\n", false, {}},
        {"heif-decode: reading the file: Invalid input\n", false, {}},
    };
    for (const Case& c : cases) {
        const auto d = readDecodedSize(c.output);
        ASSERT_EQ(d.has_value(), c.found) << c.output;
        if (!d) continue;
        EXPECT_EQ((std::vector{d->width, d->height, d->otherImages, d->thumbnails, d->depth, d->auxiliary,
                               int{d->alpha}, int{d->unknownColour}}),
                  (std::vector{c.size.width, c.size.height, c.size.otherImages, c.size.thumbnails, c.size.depth,
                               c.size.auxiliary, int{c.size.alpha}, int{c.size.unknownColour}}))
            << c.output;
    }
    EXPECT_EQ(conversionNote(true, {1, 1, 0, 0, 1, 1}),
              "HEIC → WebP，只转换了主图，未转换: 景深图、1 张辅助图 (如 HDR 增益图)");
}

// The JFIF header stays first; blocks a segment cannot hold are left out,
// never cut; what is not a JPEG is refused.
TEST(HeicParts, MetadataSegmentsFollowTheJfifHeader) {
    const Bytes jfif{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDB};
    auto joined = withMetadata(jfif, {.icc = {}, .exif = {'I', 'I'}, .xmp = Bytes(70000, 'x')});
    ASSERT_TRUE(joined);
    const Bytes expected{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xE1, 0x00,
                         0x0A, 'E',  'x',  'i',  'f',  0,    0,   'I', 'I',  0xFF, 0xDB};
    EXPECT_EQ(*joined, expected);
    EXPECT_FALSE(withMetadata(Bytes{0x89, 'P', 'N', 'G'}, {}));
    EXPECT_FALSE(withMetadata(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x00}, {}));
}
