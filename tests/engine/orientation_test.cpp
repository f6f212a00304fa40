// Photos with an EXIF orientation become WebP files whose pixels stand as the
// original is shown, with the colour profile carried along; the header reading
// behind it, on good and hostile input.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "engine/compressor.hpp"
#include "engine/orientation.hpp"
#include "platform/process.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// ---- fixtures --------------------------------------------------------------

enum class Sampling { S444, S422, S420, Gray };

// Callers set only the members a case needs and keep the other defaults, so a default changed here
// changes several tests at once, among them the literal 37, 23 and 16 the layout test expects.
struct JpegFixture {
    // Neither side is a multiple of 16 or 8. At 4:2:0 an MCU is 16x16, so 37 = 2 * 16 + 5 and 23 =
    // 16 + 7 leave partly filled blocks at the right and bottom edges, which a turn would move to
    // another side.
    int width = 37, height = 23;
    Sampling sampling = Sampling::S420;
    bool progressive = false;
    int restartInterval = 0;  // MCUs between restart marks, as many cameras write
    int orientation = 0;      // 0: no EXIF block
    bool bigEndianExif = false;
    std::string icc{};  // split over APP2 blocks as the ICC rules say
};

// Appends the low 16 bits and drops higher ones; 274 (0x0112) becomes 01 12 when big and 12 01
// when little.
void put16(std::string& s, bool big, unsigned v) {
    s += big ? static_cast<char>(v >> 8) : static_cast<char>(v & 0xFF);
    s += big ? static_cast<char>(v & 0xFF) : static_cast<char>(v >> 8);
}
// The two halves must be ordered as well as the bytes inside them: 8 becomes 00 00 00 08 when big
// and 08 00 00 00 when little.
void put32(std::string& s, bool big, unsigned v) {
    put16(s, big, big ? v >> 16 : v & 0xFFFF);
    put16(s, big, big ? v & 0xFFFF : v >> 16);
}

// A TIFF block as cameras write it: a few tags around the orientation.
std::string tiffWithOrientation(int orientation, bool big) {
    // The tests patch this block by offset, so its layout must stay fixed: header at 0 to 7, entry
    // count at 8, twelve-byte entries at 10, 22 and 34, next-directory offset at 46, 50 bytes in
    // all. The orientation entry therefore has its tag at 22, type at 24, count at 26 and value at
    // 30.
    std::string t = big ? "MM" : "II";
    put16(t, big, 42);
    put32(t, big, 8);
    put16(t, big, 3);
    // Each row is tag, type, count, value, in ascending tag order as TIFF asks.
    const unsigned tags[3][4] = {
        {271, 2, 4, 0x00414243}, {274, 3, 1, static_cast<unsigned>(orientation)}, {282, 4, 1, 72}};
    for (const auto& tag : tags) {
        put16(t, big, tag[0]);
        put16(t, big, tag[1]);
        put32(t, big, tag[2]);
        // Type 3 is a 16-bit SHORT, which sits at the start of the four-byte value field. Written
        // with put32, a big-endian 6 would land in the last two bytes and read back as 0.
        if (tag[1] == 3) {
            put16(t, big, tag[3]);
            put16(t, big, 0);
        } else {
            put32(t, big, tag[3]);
        }
    }
    // A next-directory offset of zero ends the chain.
    put32(t, big, 0);
    return t;
}

// Strong gradients one way each, so any wrong turn or mirror shows at once.
unsigned char sample(int x, int y, int c, int w, int h) {
    // Channel 0 rises from left to right and channel 1 from top to bottom; max keeps a picture one
    // pixel wide or high from dividing by zero.
    if (c == 0) return static_cast<unsigned char>(255 * x / std::max(1, w - 1));
    if (c == 1) return static_cast<unsigned char>(255 * y / std::max(1, h - 1));
    // The wave stays between 38 and 218, so the cast to a byte cannot wrap.
    return static_cast<unsigned char>(128 + 90 * std::sin(x / 4.0) * std::cos(y / 3.0));
}

// The ASSERT leaves only this function, so a caller goes on even if the file could not be opened.
// The libjpeg calls depend on their order: colour space, defaults, overrides, start, markers,
// rows, finish.
void writeJpeg(const std::string& path, const JpegFixture& f) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    const bool gray = f.sampling == Sampling::Gray;
    cinfo.image_width = static_cast<JDIMENSION>(f.width);
    cinfo.image_height = static_cast<JDIMENSION>(f.height);
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // Reads in_color_space, so that must be set already, and resets sampling and scan settings, so
    // the changes to those have to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    // Only the luma factors change; chroma keeps the default 1x1. Luma 2x2 thus gives 4:2:0, 2x1
    // gives 4:2:2 and 1x1 gives 4:4:4. Gray has no chroma to relate to and keeps its defaults.
    if (!gray) {
        cinfo.comp_info[0].h_samp_factor = f.sampling == Sampling::S444 ? 1 : 2;
        cinfo.comp_info[0].v_samp_factor = f.sampling == Sampling::S420 ? 2 : 1;
    }
    if (f.progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_interval = static_cast<unsigned>(f.restartInterval);
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers are accepted only after jpeg_start_compress and before the first row. The
    // explicit length 6 keeps both zero bytes of the Exif signature, where a plain literal would
    // stop at the first.
    if (f.orientation) {
        const std::string exif = std::string("Exif\0\0", 6) + tiffWithOrientation(f.orientation, f.bigEndianExif);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned>(exif.size()));
    }
    // A segment's length field holds at most 65535 and counts its own two bytes; taking off the
    // 12-byte signature and the two numbering bytes leaves 65519. A 70000-byte profile becomes
    // blocks of 65519 and 4481 bytes, and an empty one gives zero chunks, so no marker is written.
    const size_t chunk = 65519;
    const size_t chunks = (f.icc.size() + chunk - 1) / chunk;
    for (size_t i = 0; i < chunks; ++i) {
        // Blocks are numbered from 1, and the number and the total are one byte each, so this
        // holds for up to 255 blocks.
        std::string app2 = std::string("ICC_PROFILE\0", 12) + static_cast<char>(i + 1) + static_cast<char>(chunks) +
                           f.icc.substr(i * chunk, chunk);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(app2.data()),
                          static_cast<unsigned>(app2.size()));
    }
    std::vector<unsigned char> row(static_cast<size_t>(f.width * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        // A gray picture takes channel 2, the wave, because either of the other two would vary in
        // one direction only.
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < cinfo.input_components; ++c)
                row[static_cast<size_t>(x * cinfo.input_components + c)] =
                    sample(x, y, gray ? 2 : c, f.width, f.height);
        JSAMPROW rp = row.data();
        jpeg_write_scanlines(&cinfo, &rp, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

void writePng(const std::string& path, const std::string& icc, const char* textKey = nullptr,
              const char* text = nullptr) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const int w = 40, h = 30;
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Profile and text must be attached before png_write_info, which writes the header chunks.
    if (!icc.empty())
        png_set_iCCP(png, info, "test profile", 0, reinterpret_cast<png_const_bytep>(icc.data()),
                     static_cast<png_uint_32>(icc.size()));
    png_text note{};
    if (textKey) {
        note.compression = PNG_TEXT_COMPRESSION_NONE;
        note.key = const_cast<char*>(textKey);
        note.text = const_cast<char*>(text);
        png_set_text(png, info, &note, 1);
    }
    png_write_info(png, info);
    std::vector<unsigned char> row(w * 3);
    for (int y = 0; y < h; ++y) {
        // x counts bytes, not pixels: byte 7 is channel 1 of pixel 2.
        for (int x = 0; x < w * 3; ++x) row[static_cast<size_t>(x)] = sample(x / 3, y, x % 3, w, h);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// A well-formed ICC header (PNG writers check it) and no tags, then filler up
// to `size` bytes; the tools copy a profile, they do not use it.
std::string iccProfile(size_t size) {
    // Needs a size of at least 132, since the tag count is written at 128 to 131. Header fields
    // not set below stay zero.
    std::string icc(size, '\0');
    // The filler repeats every 251 bytes, and 65519 is not a multiple of 251, so profile blocks
    // joined in the wrong order would not compare equal.
    for (size_t i = 132; i < size; ++i) icc[i] = static_cast<char>((i * 131 + 7) % 251);
    auto be32 = [&](size_t at, uint32_t v) {
        for (int b = 0; b < 4; ++b) icc[at + static_cast<size_t>(b)] = static_cast<char>(v >> (24 - 8 * b));
    };
    // The first field must equal the real length, or the profile counts as malformed.
    be32(0, static_cast<uint32_t>(size));
    be32(8, 0x02100000);
    icc.replace(12, 4, "mntr");
    // Has to agree with the RGB colour type writePng uses, as libpng compares the two.
    icc.replace(16, 4, "RGB ");
    icc.replace(20, 4, "XYZ ");
    icc.replace(36, 4, "acsp");
    be32(68, 0x0000F6D6);  // D50 white
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    be32(128, 0);  // tag count
    return icc;
}

// ---- reading results -------------------------------------------------------

struct Rgb {
    // Pixels are packed three bytes each with no padding between rows, so px holds width * height
    // * 3 bytes. at() does not check its range.
    int width = 0, height = 0;
    std::vector<unsigned char> px;
    const unsigned char* at(int x, int y) const { return &px[static_cast<size_t>((y * width + x) * 3)]; }
};

// Decoded as the WebP encoder decodes its input: library defaults, RGB out.
Rgb decodeJpeg(const std::string& path) {
    // Gives the pixels as stored, without applying any EXIF orientation; displayed() does that. A
    // file that cannot be opened yields an empty 0x0 picture.
    Rgb img;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return img;
    jpeg_decompress_struct d{};
    jpeg_error_mgr jerr{};
    d.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    // Must come after jpeg_read_header, which picks a default, and before jpeg_start_decompress,
    // which fixes the output format. A gray file then also comes out with three channels,
    // comparable with the WebP decoder's output.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    img.width = static_cast<int>(d.output_width);
    img.height = static_cast<int>(d.output_height);
    img.px.resize(static_cast<size_t>(img.width * img.height * 3));
    while (d.output_scanline < d.output_height) {
        JSAMPROW rp = &img.px[static_cast<size_t>(d.output_scanline) * static_cast<size_t>(img.width) * 3];
        jpeg_read_scanlines(&d, &rp, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return img;
}

Rgb decodeWebp(const std::string& bytes) {
    Rgb img;
    uint8_t* data =
        WebPDecodeRGB(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &img.width, &img.height);
    if (!data) return img;
    // The decoder's buffer belongs to libwebp and has to go back through WebPFree, so the pixels
    // are copied out first.
    img.px.assign(data, data + static_cast<size_t>(img.width * img.height * 3));
    WebPFree(data);
    return img;
}

// How a viewer shows stored pixels with this EXIF orientation.
Rgb displayed(const Rgb& in, int orientation) {
    // Orientations 5 to 8 exchange the axes, so a stored 37x23 is shown as 23x37.
    const bool swap = orientation >= 5;
    Rgb out;
    out.width = swap ? in.height : in.width;
    out.height = swap ? in.width : in.height;
    out.px.resize(in.px.size());
    // The loop runs over the shown picture and looks up the stored pixel for each position, so
    // every output pixel is filled exactly once. W and H are the stored size, not the shown one.
    const int W = in.width, H = in.height;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            // Value 2 mirrors left to right, 3 is a half turn, 4 mirrors top to bottom, 5 swaps
            // the axes, and 7 swaps them along the other diagonal. Value 1 and unknown values copy
            // the pixel straight across.
            switch (orientation) {
                case 2: sx = W - 1 - x; break;
                case 3:
                    sx = W - 1 - x;
                    sy = H - 1 - y;
                    break;
                case 4: sy = H - 1 - y; break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                // A quarter turn clockwise: with 37x23 stored, shown (0,0) comes from stored
                // (0,22), the bottom left corner, and shown (22,0) from stored (0,0).
                case 6:
                    sx = y;
                    sy = H - 1 - x;
                    break;
                case 7:
                    sx = W - 1 - y;
                    sy = H - 1 - x;
                    break;
                // A quarter turn the other way: with 37x23 stored, shown (0,0) comes from stored
                // (36,0), the top right corner.
                case 8:
                    sx = W - 1 - y;
                    sy = x;
                    break;
                default: break;
            }
            std::memcpy(&out.px[static_cast<size_t>((y * out.width + x) * 3)], in.at(sx, sy), 3);
        }
    }
    return out;
}

// Both figures are taken over single channel values, not over whole pixels.
struct Difference {
    int max = 0;
    double mean = 0;
};
// Indexes b by the length of a, so both pictures must have the same size; callers assert width and
// height first.
Difference compare(const Rgb& a, const Rgb& b) {
    Difference d;
    long sum = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        // The bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and does not
        // wrap.
        const int e = std::abs(a.px[i] - b.px[i]);
        d.max = std::max(d.max, e);
        sum += e;
    }
    d.mean = a.px.empty() ? 0 : static_cast<double>(sum) / static_cast<double>(a.px.size());
    return d;
}

// RIFF chunks of a WebP file, by four-character code (the file's own end mark
// after the RIFF data is ignored).
std::vector<std::pair<std::string, std::string>> webpChunks(const std::string& webp) {
    std::vector<std::pair<std::string, std::string>> chunks;
    if (webp.size() < 12 || webp.compare(0, 4, "RIFF") != 0 || webp.compare(8, 4, "WEBP") != 0) return chunks;
    // RIFF sizes are little-endian. Going through unsigned char keeps bytes above 0x7F from being
    // sign-extended into the higher bits.
    auto u32 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(webp[at])) |
               static_cast<size_t>(static_cast<unsigned char>(webp[at + 1])) << 8 |
               static_cast<size_t>(static_cast<unsigned char>(webp[at + 2])) << 16 |
               static_cast<size_t>(static_cast<unsigned char>(webp[at + 3])) << 24;
    };
    // The RIFF size leaves out the eight bytes of tag and size before it; min keeps the walk
    // inside a file shorter than it claims.
    const size_t end = std::min(webp.size(), 8 + u32(4));
    for (size_t at = 12; at + 8 <= end;) {
        const size_t size = u32(at + 4);
        if (at + 8 + size > end) break;
        chunks.emplace_back(webp.substr(at, 4), webp.substr(at + 8, size));
        // Chunks are padded to an even length that the size field does not include: 3001 bytes of
        // data take 3002. Without the extra byte the next chunk would be read one byte too early.
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Returns the first chunk with this code. A missing chunk and an empty one both give an empty
// string.
std::string chunk(const std::string& webp, const std::string& fourcc) {
    for (const auto& [id, data] : webpChunks(webp))
        if (id == fourcc) return data;
    return "";
}

// The ICC profile of a JPEG, joined from its APP2 blocks, and its orientation.
struct JpegMeta {
    std::string icc;
    // Stays 0 if the file has no Exif block, unlike 1, which exifOrientation gives for a block it
    // cannot use.
    int orientation = 0;
};
JpegMeta jpegMeta(const std::string& jpg) {
    JpegMeta m;
    // Starts behind the two-byte start mark and steps from segment to segment as long as each
    // begins with 0xFF.
    for (size_t at = 2; at + 4 <= jpg.size() && static_cast<unsigned char>(jpg[at]) == 0xFF;) {
        const unsigned char code = static_cast<unsigned char>(jpg[at + 1]);
        const size_t len =
            static_cast<size_t>(static_cast<unsigned char>(jpg[at + 2]) << 8 | static_cast<unsigned char>(jpg[at + 3]));
        // After the start of scan (0xDA) comes compressed data without segment lengths, so the
        // walk has to end there.
        if (code == 0xDA || at + 2 + len > jpg.size()) break;
        // The stored length counts its own two bytes but not the marker, hence len - 2 bytes of
        // data from at + 4, and a step of 2 + len to the next segment.
        const std::string data = jpg.substr(at + 4, len - 2);
        // Skips 14 bytes, the signature plus block number and total. Blocks are joined in file
        // order, which is how writeJpeg numbers them.
        if (code == 0xE2 && data.starts_with(std::string("ICC_PROFILE\0", 12))) m.icc += data.substr(14);
        if (code == 0xE1 && data.starts_with(std::string("Exif\0\0", 6)) && !m.orientation) {
            const std::string tiff = data.substr(6);
            m.orientation = exifOrientation({reinterpret_cast<const unsigned char*>(tiff.data()), tiff.size()});
        }
        at += 2 + len;
    }
    return m;
}

// Format 1 is lossless and 2 lossy. The output mode stays at its default, so the result appears
// beside the input with a .webp ending.
CompressOptions webp(int format) {
    CompressOptions o = DefaultOptions();
    o.Format = static_cast<CompressFormat>(format);
    return o;
}

const char* name(Sampling s) {
    switch (s) {
        case Sampling::S444: return "4:4:4";
        case Sampling::S422: return "4:2:2";
        case Sampling::S420: return "4:2:0";
        case Sampling::Gray: return "gray";
    }
    return "";
}

}  // namespace

// ---- behaviour through the real tools --------------------------------------

TEST(Orientation, EveryOrientationComesOutUprightLosslessAndLossy) {
    // The sizes leave different remainders for each MCU shape: 4:4:4 and gray use 8x8, 4:2:2 uses
    // 16x8 (21 = 16 + 5, 35 = 4 * 8 + 3) and 4:2:0 uses 16x16 (53 = 3 * 16 + 5, 19 = 16 + 3).
    // 48x32 is exactly 3 by 2 MCUs.
    const JpegFixture fixtures[] = {
        {.width = 37, .height = 23, .sampling = Sampling::S420},
        {.width = 37, .height = 23, .sampling = Sampling::S420, .progressive = true},  // rewritten as one scan first
        {.width = 37, .height = 23, .sampling = Sampling::S444},
        {.width = 53, .height = 19, .sampling = Sampling::S420, .restartInterval = 1},
        {.width = 21, .height = 35, .sampling = Sampling::S422, .progressive = true},
        {.width = 37, .height = 23, .sampling = Sampling::Gray},
        {.width = 48, .height = 32, .sampling = Sampling::S420},  // whole MCUs: no padding, no crop
    };
    for (const JpegFixture& base : fixtures) {
        // Starts at 1 because 0 would make the fixture leave out the EXIF block.
        for (int orientation = 1; orientation <= 8; ++orientation) {
            JpegFixture f = base;
            f.orientation = orientation;
            // Alternating the byte order runs both through the whole conversion without doubling
            // the number of cases.
            f.bigEndianExif = orientation % 2 == 0;
            TempDir tmp;
            writeJpeg(tmp / "a.jpg", f);
            const std::string original = readFile(tmp / "a.jpg");
            // The reference is made without the turning tool: libjpeg decodes the stored pixels
            // and displayed() rearranges them.
            const Rgb expected = displayed(decodeJpeg(tmp / "a.jpg"), orientation);
            for (int format : {1, 2}) {
                const std::string what = std::string(name(f.sampling)) + (f.progressive ? " progressive " : " ") +
                                         std::to_string(f.width) + "x" + std::to_string(f.height) + " orientation " +
                                         std::to_string(orientation) + (format == 1 ? " lossless" : " lossy");
                auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, webp(format)).Compress(tmp / "a.jpg");
                ASSERT_TRUE(r) << what << ": " << r.error().text;
                const std::string out = readFile(*r);
                const Rgb got = decodeWebp(out);
                // These have to be ASSERTs, because compare() below reads both pictures by one
                // length.
                ASSERT_EQ(got.width, expected.width) << what;
                ASSERT_EQ(got.height, expected.height) << what;
                const Difference d = compare(got, expected);
                // Lossless: the turned blocks decode as the original's do, up to
                // the decoder's rounding, which follows the block's orientation:
                // IDCT row and column passes swap under a transpose, and chroma
                // upsampling rounds alternately by column. Only plain mirrors of
                // full-resolution colour are exact; the rest stays within 3 levels
                // (measured: 2 for 4:4:4, 3 for subsampled chroma, means below 0.5),
                // where a misplaced edge or crop would cost 7 levels and more.
                // Lossy: the encoder's own error, 3.5 to 4.1 on average here
                // for the untouched picture too.
                const bool exact = orientation <= 4 && (f.sampling == Sampling::S444 || f.sampling == Sampling::Gray);
                if (format == 1) {
                    EXPECT_LE(d.max, exact ? 0 : 3) << what;
                    EXPECT_LT(d.mean, 0.5) << what;
                } else {
                    EXPECT_LT(d.mean, 6.0) << what;
                }
                // The pixels are already upright, so an orientation tag left in the output could
                // make a viewer turn the picture a second time.
                EXPECT_TRUE(chunk(out, "EXIF").empty()) << what;
                EXPECT_EQ(readFile(tmp / "a.jpg"), original) << what;
                // Both formats write to the same a.webp, so two names remain after the second pass
                // as well, and no intermediate file.
                EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"a.jpg", "a.webp"})) << what;
            }
        }
    }
}

TEST(Orientation, ColourProfileIsCarriedByteForByte) {
    const struct {
        const char* what;
        bool png;
        int orientation;
        // 70000 exceeds the 65519 bytes one APP2 block can carry, while 3000 fits into a single
        // one.
        size_t iccSize;
    } cases[] = {
        {"JPEG upright", false, 1, 3000},
        {"JPEG turned", false, 6, 3000},
        {"JPEG, profile over two APP2 blocks, turned", false, 8, 70000},
        {"PNG", true, 0, 3000},
    };
    for (const auto& c : cases) {
        for (int format : {1, 2}) {
            TempDir tmp;
            const std::string icc = iccProfile(c.iccSize);
            const std::string in = tmp / (c.png ? "a.png" : "a.jpg");
            if (c.png) {
                writePng(in, icc);
            } else {
                JpegFixture f;
                f.orientation = c.orientation;
                f.icc = icc;
                writeJpeg(in, f);
            }
            auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, webp(format)).Compress(in);
            ASSERT_TRUE(r) << c.what << ": " << r.error().text;
            const std::string out = readFile(*r);
            // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of binary
            // bytes.
            EXPECT_TRUE(chunk(out, "ICCP") == icc) << c.what << " format " << format;
            EXPECT_TRUE(chunk(out, "EXIF").empty()) << c.what;
        }
    }
}

// The encoder refuses a file whose metadata it cannot parse once it is asked
// for the profile; such a file still converts, as it did before, without one.
TEST(Orientation, UnreadableMetadataConvertsWithoutTheProfile) {
    TempDir tmp;
    JpegFixture f;
    f.orientation = 6;
    f.icc = iccProfile(3000);
    writeJpeg(tmp / "a.jpg", f);
    std::string jpg = readFile(tmp / "a.jpg");
    // A second segment numbered 1 of 1.
    const std::string again = std::string("\xFF\xE2\x00\x20ICC_PROFILE\0\x01\x01", 18) + std::string(16, 'x');
    // Goes in right behind the start mark. Its length 0x20 is 2 length bytes + 12 signature + 2
    // numbers + 16 filler, so the segment itself is well formed; only the repeated block number
    // clashes with the real profile.
    writeFile(tmp / "a.jpg", jpg.insert(2, again));
    // The profile is valid here; what cannot be parsed is the text entry, whose key announces raw
    // EXIF data.
    writePng(tmp / "b.png", iccProfile(3000), "Raw profile type exif", "not a raw profile");
    for (const char* name : {"a.jpg", "b.png"}) {
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, webp(2)).Compress(tmp / name);
        ASSERT_TRUE(r) << name << ": " << r.error().text;
        const std::string out = readFile(*r);
        EXPECT_TRUE(chunk(out, "ICCP").empty()) << name;
        const Rgb got = decodeWebp(out);
        // The JPEG must still be turned although its profile is dropped: orientation 6 makes the
        // stored height, 23, the new width. 40 is the fixed width from writePng.
        EXPECT_EQ(got.width, std::string(name) == "a.jpg" ? f.height : 40) << name;
    }
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"a.jpg", "a.webp", "b.png", "b.webp"}));
}

// Without orientation or profile the WebP is what the encoder made before,
// byte for byte; with a profile JPEG recompression keeps it and the orientation.
TEST(Orientation, PlainFilesConvertAsBeforeAndJpegRecompressionKeepsMetadata) {
    TempDir tmp;
    JpegFixture plain;
    writeJpeg(tmp / "a.jpg", plain);
    for (int format : {1, 2}) {
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, webp(format)).Compress(tmp / "a.jpg");
        ASSERT_TRUE(r) << r.error().text;
        // These arguments have to match what the compressor passes for each format, or the byte
        // comparison below fails.
        std::vector<std::string> args =
            format == 1 ? std::vector<std::string>{"-lossless", "-z", "9"} : std::vector<std::string>{"-q", "80"};
        args.insert(args.end(), {tmp / "a.jpg", "-o", tmp / "before.webp"});
        ASSERT_FALSE(runProcess({std::string(GLIMSOR_TOOL_FOLDER) + "/cwebp", args}).error);
        const std::string before = readFile(tmp / "before.webp");
        // Only the leading part is compared, since the compressor's file carries its own end mark
        // after the encoder's data. A result shorter than the reference fails too.
        EXPECT_EQ(readFile(*r).substr(0, before.size()), before) << "format " << format;
    }

    JpegFixture photo;
    photo.width = 320;
    photo.height = 240;
    photo.orientation = 6;
    photo.icc = iccProfile(3144);
    writeJpeg(tmp / "photo.jpg", photo);
    // The default options keep the format and replace the input, so the result is read back from
    // photo.jpg itself.
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(tmp / "photo.jpg");
    ASSERT_TRUE(r) << r.error().text;
    const JpegMeta kept = jpegMeta(readFile(tmp / "photo.jpg"));
    EXPECT_EQ(kept.orientation, 6);
    EXPECT_TRUE(kept.icc == photo.icc);
}

TEST(Orientation, TurningFailuresAreReportedAndLeaveNothing) {
    TempDir tmp;
    JpegFixture f;
    // The orientation is what makes the conversion depend on jpegtran, the tool each case breaks.
    f.orientation = 6;
    writeJpeg(tmp / "a.jpg", f);
    const std::string original = readFile(tmp / "a.jpg");
    const struct {
        const char* body;  // nullptr: no jpegtran at all
        // The tool's own message and exit status must reach the user. A tool that exits with 0 but
        // writes nothing counts as a failure too.
        std::string error;
    } cases[] = {
        {nullptr, "jpegtran 未找到，无法转换 WebP"},
        {"echo 'Bogus marker length' >&2; exit 1", "WebP 转换失败: Bogus marker length\n\nexit status 1"},
        {"exit 0", "WebP 转换失败: \nempty output file"},
    };
    for (const auto& c : cases) {
        TempDir lib;
        copyTools(lib.path(), {"jpegtran"});
        // With a null body the tool folder stays without jpegtran; otherwise the script takes its
        // place.
        if (c.body) writeScript(lib / "jpegtran", c.body);
        auto r = NewCompressor(lib.path(), webp(2)).Compress(tmp / "a.jpg");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.error);
        EXPECT_EQ(readFile(tmp / "a.jpg"), original);
        // Neither a partial a.webp nor a temporary file may remain beside the photo.
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"a.jpg"});
    }
}

// ---- header reading --------------------------------------------------------

TEST(Orientation, ExifOrientationOnGoodAndBrokenTiff) {
    auto orientationOf = [](const std::string& t) {
        return exifOrientation({reinterpret_cast<const unsigned char*>(t.data()), t.size()});
    };
    const std::string little6 = tiffWithOrientation(6, false), big3 = tiffWithOrientation(3, true);
    // Overwrites exactly as many bytes as it is given, so later offsets stay valid, and works on
    // its own copy, so little6 serves every case.
    auto patched = [](std::string t, size_t at, std::string bytes) { return t.replace(at, bytes.size(), bytes); };
    const struct {
        const char* what;
        std::string tiff;
        // Anything unusable falls back to 1, upright. The swapped bytes 00 06 read as 1536 in
        // little-endian, outside 1 to 8. A too large entry count alone still gives 6, because the
        // orientation entry lies before the end of the data; cut to 28 bytes, that entry has lost
        // its value.
        int expected;
    } cases[] = {
        {"little-endian", little6, 6},
        {"big-endian", big3, 3},
        {"value 0", tiffWithOrientation(0, false), 1},
        {"value 9", tiffWithOrientation(9, true), 1},
        {"value bytes in the other order", patched(little6, 30, std::string("\x00\x06", 2)), 1},
        {"tag stored as LONG", patched(little6, 24, std::string("\x04\x00", 2)), 1},
        {"count 2", patched(little6, 26, std::string("\x02\x00\x00\x00", 4)), 1},
        {"no orientation tag", patched(little6, 22, std::string("\x13\x01", 2)), 1},
        {"bad byte-order mark", patched(little6, 0, "IM"), 1},
        {"bad magic", patched(little6, 2, std::string("\x2B\x00", 2)), 1},
        {"IFD beyond the end", patched(little6, 4, std::string("\xF0\xFF\xFF\xFF", 4)), 1},
        {"IFD offset inside the header", patched(little6, 4, std::string("\x02\x00\x00\x00", 4)), 1},
        {"entry count beyond the end", patched(little6, 8, std::string("\xFF\xFF", 2)), 6},
        {"entries cut off", little6.substr(0, 28), 1},
        {"empty", "", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(orientationOf(c.tiff), c.expected) << c.what;
}

TEST(Orientation, JpegLayoutOnGoodAndHostileHeaders) {
    TempDir tmp;
    auto layoutOf = [&](const std::string& bytes) {
        writeFile(tmp / "x.jpg", bytes);
        auto file = openForReading(tmp / "x.jpg");
        // ASSERT returns without a value, so it cannot be used in a lambda that returns the
        // layout.
        EXPECT_TRUE(file);
        return readJpegLayout(*file);
    };
    JpegFixture f;
    f.orientation = 5;
    f.bigEndianExif = true;
    writeJpeg(tmp / "good.jpg", f);
    const std::string good = readFile(tmp / "good.jpg");
    auto layout = layoutOf(good);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->orientation, 5);
    // Width and height are as stored: orientation 5 shows the picture as 23x37, but the layout
    // does not swap them.
    EXPECT_EQ(layout->width, 37);
    EXPECT_EQ(layout->height, 23);
    // Luma is sampled 2x2 at 4:2:0, and 2 * 8 gives 16 each way.
    EXPECT_EQ(layout->mcuWidth, 16);
    EXPECT_EQ(layout->mcuHeight, 16);
    EXPECT_TRUE(layout->turnable);
    EXPECT_TRUE(layout->wholeMcuScan);

    // The fixture is baseline, so its frame marker is 0xC0; a progressive file would have 0xC2.
    // From this position the height is at +5, the width at +7 and the component count at +9, which
    // the cases below cut or overwrite.
    const size_t sof = good.find("\xFF\xC0");
    const size_t sos = good.find("\xFF\xDA");
    ASSERT_NE(sof, std::string::npos);
    const std::string soi = "\xFF\xD8";
    const struct {
        const char* what;
        std::string bytes;
    } hostile[] = {
        {"not a JPEG", "\x89PNG\r\n\x1a\n"},
        {"only the start mark", soi},
        {"cut off inside the header", good.substr(0, sof + 6)},
        {"segment length below 2", soi + std::string("\xFF\xE0\x00\x01", 4)},
        {"end of image before any frame", soi + "\xFF\xD9"},
        {"scan before any frame", soi + std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10)},
        {"endless fill bytes", soi + std::string(200000, '\xFF')},
        {"endless empty segments",
         [&] {
             std::string s = soi;
             // A length of 2 covers only the length field itself, so these are 40000 bytes of
             // valid segments that never lead to a frame.
             for (int i = 0; i < 10000; ++i) s += std::string("\xFF\xFE\x00\x02", 4);
             return s;
         }()},
        {"two frames", good.substr(0, sos) + good.substr(sof, sos - sof) + good.substr(sos)},
        {"frame with no components", good.substr(0, sof + 9) + '\0' + good.substr(sof + 10)},
    };
    for (const auto& h : hostile) EXPECT_FALSE(layoutOf(h.bytes)) << h.what;

    // A frame of zero height is read but never turned.
    std::string zeroHeight = good;
    // JPEG allows a height of 0 in the frame header when the line count follows after the scan, so
    // the header itself is readable, but there is no height to turn by.
    zeroHeight[sof + 5] = zeroHeight[sof + 6] = '\0';
    auto z = layoutOf(zeroHeight);
    ASSERT_TRUE(z);
    EXPECT_FALSE(z->turnable);
}
