// The box a preview request asks for, when a preview is worth making, and the
// preview itself: the resizer's PNG, with the picture's full upright size,
// made in the tool folder and gone from it afterwards.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "desktop/fit_picture.hpp"
#include "engine/tool_names.hpp"
#include "platform/files.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// The JPEG with an EXIF APP1 segment holding only an orientation (big-endian TIFF).
std::string turned(const std::string& jpeg, int orientation) {
    // The explicit length of 25 keeps the zero bytes in the literal, where a plain C string would
    // end after "Exif". The last of the 25 is the high byte of the big-endian orientation value.
    std::string exif("Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25);
    exif += static_cast<char>(orientation);
    // Two zeros fill the rest of the entry's four-byte value field, and four give a next-directory
    // offset of zero, which ends the list.
    exif += std::string(6, '\0');
    // A JPEG segment's length counts its own two bytes but not the marker: 25 + 1 + 6 = 32, plus 2
    // gives 34, stored as 00 22.
    const size_t length = exif.size() + 2;
    // The segment goes straight after the two-byte start marker. The left operand is already a
    // std::string, so the two length bytes are appended as characters, zero included.
    return jpeg.substr(0, 2) + "\xFF\xE1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + exif +
           jpeg.substr(2);
}

// A PNG's "WxH", or "" for anything else.
std::string pngSize(const std::string& bytes) {
    png_image image{};
    // libpng refuses an image structure whose version is not set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    // This reads only the header, which is enough for the size. On failure libpng releases its own
    // state, so the early return needs no free.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return "";
    const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
    // No pixels are read, so nothing else would release what the successful begin allocated.
    png_image_free(&image);
    return size;
}

}  // namespace

TEST(FitPicture, TheBoxARequestAsksForAndWhenAPreviewIsWorthIt) {
    // An empty optional means the path must yield no box. The accepted sides include 1 and 16384,
    // while 0 and 16385 are refused, as are a sign, a third number and a fit that is not the first
    // parameter.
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
    // The second picture is exactly four times the box on each side and still qualifies; the third
    // is only 3.125 and 3.75 times as large and does not.
    EXPECT_TRUE(worthAPreview(9000, 5600, {1280, 800}));
    EXPECT_TRUE(worthAPreview(5120, 3200, {1280, 800}));
    EXPECT_FALSE(worthAPreview(4000, 3000, {1280, 800}));
}

TEST(FitPicture, TheResizerMakesAPngOfTheUprightPictureAndLeavesNothingInTheToolFolder) {
    TempDir dir;
    TempDir tools;  // a tool folder of its own, to see that nothing stays in it
    // The variable named tools does not hide the namespace here, because a name before :: is
    // looked up only among namespaces and types.
    std::filesystem::copy_file(std::string(GLIMSOR_TOOL_FOLDER) + "/" + tools::kResizer, tools / tools::kResizer);
    testing_support::writeJpeg(dir / "baseline.jpg", 320, 240);
    testing_support::writeJpeg(dir / "progressive.jpg", 320, 240, 95, true);
    testing_support::writePng(dir / "picture.png", 320, 240, false);
    const std::string progressive = readFile(dir / "progressive.jpg");
    writeFile(dir / "turned.jpg", turned(progressive, 6));
    // The cut falls 40 bytes from the start of the first scan marker, so the headers with the
    // picture's size survive but nearly all of the image data is gone.
    writeFile(dir / "cut.jpg", progressive.substr(0, progressive.find("\xFF\xDA") + 40));
    struct Case {
        const char* name;
        FitBox box;
        const char* contentType;
        std::optional<std::pair<std::string, std::string>> sizes;  // the full picture's, the preview's
    };
    // For the 50x50 box the scale is 50/320, so the height is 240 * 50 / 320 = 37.5, expected as
    // 38. Orientation 6 swaps the sides to 240x320, and 40/320 then gives 30x40.
    const Case cases[] = {
        {"baseline.jpg", {40, 30}, "image/jpeg", std::pair("320x240", "40x30")},
        {"progressive.jpg", {50, 50}, "image/jpeg", std::pair("320x240", "50x38")},
        {"turned.jpg", {40, 40}, "image/jpeg", std::pair("240x320", "30x40")},
        {"progressive.jpg", {320, 240}, "image/jpeg", std::nullopt},  // no smaller than the box
        {"picture.png", {40, 30}, "image/png", std::nullopt},
        {"cut.jpg", {40, 30}, "image/jpeg", std::nullopt},  // the resizer fails on it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(" in ") + std::to_string(c.box.width) + "x" + std::to_string(c.box.height));
        auto file = openForReading(dir / c.name);
        ASSERT_TRUE(file);
        SessionPicture picture{std::move(*file), int64_t(readFile(dir / c.name).size()), c.contentType};
        const auto fitted = decodeFitted(picture, c.box, tools.path());
        // This has to stop the test on a mismatch, as the size checks below dereference the
        // expected sizes whenever a preview came back.
        ASSERT_EQ(fitted.has_value(), c.sizes.has_value());
        if (fitted) {
            EXPECT_EQ(std::to_string(fitted->fullWidth) + "x" + std::to_string(fitted->fullHeight), c.sizes->first);
            EXPECT_EQ(pngSize(fitted->png), c.sizes->second);
        }
        // Counted after the refused and failed cases too, so a failing resizer must also leave
        // nothing. Each name other than the resizer's adds one.
        int entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(tools.path()))
            entries += entry.path().filename() != tools::kResizer;
        EXPECT_EQ(entries, 0);
    }
}
