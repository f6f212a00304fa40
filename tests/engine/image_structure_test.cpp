// The byte-level judgements about inputs and results, on small real images and
// the ways they come cut, padded or combined.
#include "engine/image_structure.hpp"

#include <gtest/gtest.h>

#include "engine/broken_files.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::string_literals;

namespace {

// The trailer as a string, so that the tables below can append it to image bytes with a plain +.
const std::string kMarkBytes(kTrailer.begin(), kTrailer.end());

// Signed, because the expected ends below are int64_t offsets and are compared with this value
// directly.
int64_t sizeOf(const std::string& bytes) { return static_cast<int64_t>(bytes.size()); }

// Builds small images through the support writers and reads them back as bytes, so that a test can
// cut, join or alter them in memory. Each test makes its own set, and open() puts a variant back
// on disk for the functions that take a File.
struct Samples {
    TempDir dir;
    std::string jpeg, progressive, png, gif, webp;
    Samples() {
        writeJpeg(dir / "a.jpg", 64, 48);
        writeJpeg(dir / "p.jpg", 64, 48, 90, true);
        writePng(dir / "a.png", 40, 30, true);
        writeGif(dir / "a.gif", 40, 30, 3);
        jpeg = readFile(dir / "a.jpg"), progressive = readFile(dir / "p.jpg");
        png = readFile(dir / "a.png"), gif = readFile(dir / "a.gif");
        // Structure only: a RIFF of two chunks, one of odd length and padded.
        webp = "RIFF\x1A\0\0\0WEBPVP8X\x03\0\0\0abc\0ALPH\x02\0\0\0xy"s;
    }
    // The file written under `name`, opened.
    File open(const std::string& name, const std::string& bytes) const {
        writeFile(dir / name, bytes);
        auto f = openForReading(dir / name);
        EXPECT_TRUE(f) << name;
        // EXPECT_TRUE doesn't stop the test, so a failed open still has to return something: the
        // failure is recorded and the caller carries on with an empty File.
        return f ? std::move(*f) : File();
    }
};

// A JPEG with an EXIF block holding a thumbnail JPEG of its own (its own EOI).
std::string withThumbnail(const std::string& jpeg, const std::string& thumbnail) {
    // The s suffix keeps the two NUL bytes after Exif; a plain literal would end at the first of
    // them.
    const std::string payload = "Exif\0\0"s + thumbnail;
    // A JPEG segment's length counts its own two bytes but not the marker. A 202-byte thumbnail
    // gives a payload of 208 and a length of 210, written high byte first. The payload must stay
    // within 65533 bytes to fit the 16-bit field.
    const size_t length = payload.size() + 2;
    // The segment goes in right after the two SOI bytes, and the rest of the image follows
    // unchanged.
    return jpeg.substr(0, 2) + "\xFF\xE1"s + static_cast<char>(length >> 8) + static_cast<char>(length & 255) +
           payload + jpeg.substr(2);
}

}  // namespace

TEST(ImageStructure, WholeResultsPassAndCutOrPaddedOnesDoNot) {
    Samples s;
    std::string badIend = s.png;
    // A PNG ends with the four CRC bytes of IEND, so flipping one bit here spoils only the
    // checksum: length, type and file size stay right.
    badIend[badIend.size() - 1] ^= 1;
    std::string webpLongRiff = s.webp;
    // Byte 4 is the low byte of the RIFF length. The true value is 26 (0x1A): 4 for WEBP, 12 for
    // the padded VP8X chunk and 10 for ALPH. 0x1E claims 30, four bytes more than the file holds.
    webpLongRiff[4] = '\x1E';
    // A cut GIF whose last byte happens to be the trailer's value.
    const size_t semicolon = s.gif.find(';', s.gif.size() / 2);
    const struct {
        const char* what;
        std::string bytes;
        // The format the caller expects, which need not be that of the bytes: a complete PNG
        // checked as Jpeg must fail.
        ImageKind kind;
        bool whole;
    } cases[] = {
        {"jpeg", s.jpeg, ImageKind::Jpeg, true},
        {"progressive jpeg", s.progressive, ImageKind::Jpeg, true},
        {"png", s.png, ImageKind::Png, true},
        {"gif", s.gif, ImageKind::Gif, true},
        {"webp", s.webp, ImageKind::Webp, true},
        {"jpeg cut", firstHalf(s.jpeg), ImageKind::Jpeg, false},
        {"jpeg without its EOI", s.jpeg.substr(0, s.jpeg.size() - 2), ImageKind::Jpeg, false},
        {"jpeg with bytes after EOI", s.jpeg + "x", ImageKind::Jpeg, false},
        {"png cut", firstHalf(s.png), ImageKind::Png, false},
        {"png without IEND", s.png.substr(0, s.png.size() - 12), ImageKind::Png, false},
        {"png whose IEND CRC is wrong", badIend, ImageKind::Png, false},
        {"png with bytes after IEND", s.png + "x", ImageKind::Png, false},
        {"gif cut", firstHalf(s.gif), ImageKind::Gif, false},
        {"gif cut at a 0x3B", semicolon == std::string::npos ? "" : s.gif.substr(0, semicolon + 1), ImageKind::Gif,
         false},
        {"gif without its trailer", s.gif.substr(0, s.gif.size() - 1), ImageKind::Gif, false},
        {"webp cut", s.webp.substr(0, s.webp.size() - 2), ImageKind::Webp, false},
        {"webp whose RIFF length is wrong", webpLongRiff, ImageKind::Webp, false},
        {"a png where a jpeg should be", s.png, ImageKind::Jpeg, false},
        {"empty", "", ImageKind::Gif, false},
    };
    for (const auto& c : cases) {
        File f = s.open("f", c.bytes);
        EXPECT_EQ(isWholeImage(f, sizeOf(c.bytes), c.kind), c.whole) << c.what;
    }
}

TEST(ImageStructure, JpegEndIsFoundPastThumbnailsAndOnlyTheMarkMayFollowIt) {
    Samples s;
    // The thumbnail's EOI lands at offset 212 (2 for SOI, 4 for marker and length, 6 for the Exif
    // header, 200 of thumbnail), so a plain search for FF D9 would stop inside the EXIF block
    // instead of stepping over the segment.
    const std::string thumbnailed = withThumbnail(s.jpeg, s.jpeg.substr(0, 200) + "\xFF\xD9"s);
    const struct {
        const char* what;
        std::string bytes;
        // Offset just past the image's own EOI, whatever follows it; nullopt when no such end is
        // reached.
        std::optional<int64_t> end;
        // Stays false after one or several marks, and also when no end was found.
        bool dataAfter;
    } cases[] = {
        {"plain", s.jpeg, sizeOf(s.jpeg), false},
        {"progressive", s.progressive, sizeOf(s.progressive), false},
        {"EOI inside the EXIF thumbnail", thumbnailed, sizeOf(thumbnailed), false},
        {"marked", s.jpeg + kMarkBytes, sizeOf(s.jpeg), false},
        {"marked twice", s.jpeg + kMarkBytes + kMarkBytes, sizeOf(s.jpeg), false},
        {"a video after it",
         s.jpeg +
             "\0\0\0\x18"
             "ftypmp42"s +
             std::string(40, 'v'),
         sizeOf(s.jpeg), true},
        {"a second image after it (MPF)", s.jpeg + s.jpeg, sizeOf(s.jpeg), true},
        {"the mark and then more", s.jpeg + kMarkBytes + "x", sizeOf(s.jpeg), true},
        {"11 bytes that are not the mark", s.jpeg + std::string(11, 'x'), sizeOf(s.jpeg), true},
        // Not walked to the end: the decoder judges these.
        {"cut", firstHalf(s.jpeg), std::nullopt, false},
        {"no JPEG", s.png, std::nullopt, false},
    };
    for (const auto& c : cases) {
        File f = s.open("f.jpg", c.bytes);
        EXPECT_EQ(jpegImageEnd(f), c.end) << c.what;
        EXPECT_EQ(jpegHasDataAfterEnd(f, sizeOf(c.bytes)), c.dataAfter) << c.what;
    }
}

TEST(ImageStructure, AnimatedPngIsTheOneWithAnAnimationControlBeforeItsImageData) {
    Samples s;
    std::string late;  // acTL after the image data: readers show a still image
    // The payload is two big-endian 32-bit numbers, 2 frames and 0 plays. The explicit length of 8
    // is needed because the literal starts with a NUL.
    pngChunk(late, "acTL", std::string("\0\0\0\2\0\0\0\0", 8));
    // IEND takes the last 12 bytes of a PNG, so splitting there puts the late chunk after the
    // image data yet inside the file. A single frame still counts as animated: the chunk's
    // presence and place decide, not the frame count.
    const struct {
        const char* what;
        std::string bytes;
        bool animated;
    } cases[] = {
        {"still", s.png, false},
        {"12 frames", animatedPng(s.png, 12), true},
        {"one frame", animatedPng(s.png, 1), true},
        {"acTL after IDAT", s.png.substr(0, s.png.size() - 12) + late + s.png.substr(s.png.size() - 12), false},
        {"no PNG", s.gif, false},
    };
    for (const auto& c : cases) {
        File f = s.open("f.png", c.bytes);
        EXPECT_EQ(isAnimatedPng(f), c.animated) << c.what;
    }
}
