// A PNG's colour space and pixel density survive the quantiser's "--strip":
// the original's chunks come back byte for byte, before PLTE and IDAT.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/compressor.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// Big-endian, the byte order of PNG's integer fields. The braces select the initializer-list
// constructor, so zero bytes are kept: 300 becomes 00 00 01 2C.
std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A whole chunk; `breakCrc` spoils its CRC.
std::string pngChunk(const std::string& type, const std::string& data, bool breakCrc = false) {
    // PNG's CRC covers the type and the data but not the length, so the length is prepended only
    // after the CRC is taken. Flipping one CRC bit leaves a chunk that can still be walked by its
    // length.
    const std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc) ^ (breakCrc ? 1u : 0u));
}

struct PngChunk {
    std::string type;
    std::string whole;  // length, type, data, CRC
};

// Walks the chunks from offset 8, past a signature that it doesn't check. Each chunk has 12 bytes
// around its data: length, type and CRC. The walk ends after IEND or at a chunk that runs past the
// end of the string, which is dropped. CRCs aren't verified.
std::vector<PngChunk> chunksOf(const std::string& png) {
    std::vector<PngChunk> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.data() + at);
        // Widened before shifting, because an unsigned char promotes to int and a top byte of 0x80
        // or more would overflow it.
        const size_t len = size_t(p[0]) << 24 | size_t(p[1]) << 16 | size_t(p[2]) << 8 | size_t(p[3]);
        if (at + 12 + len > png.size()) break;
        out.push_back({png.substr(at + 4, 4), png.substr(at, 12 + len)});
        if (out.back().type == "IEND") break;
        at += 12 + len;
    }
    return out;
}

// Decodes the whole image; false when libpng finds the file damaged.
bool decodes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // libpng's simplified API has a fixed order: the version goes in before the read begins, and
    // the format before PNG_IMAGE_SIZE, which works out the buffer from it.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    bool ok = png_image_begin_read_from_stdio(&image, f);
    if (ok) {
        image.format = PNG_FORMAT_RGBA;
        std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
        ok = png_image_finish_read(&image, nullptr, px.data(), 0, nullptr);
    }
    png_image_free(&image);
    std::fclose(f);
    return ok;
}

// An ICC profile as PNG stores it: name, NUL, method 0, deflated profile (a
// well-formed header without tags, then filler).
std::string iccpData(size_t profileSize) {
    // The zeros at 128 to 131 stay as they are: a tag count of 0, right after the 128-byte header.
    // The filler therefore starts at 132, and profileSize must not be smaller than that.
    std::string icc(profileSize, '\0');
    for (size_t i = 132; i < profileSize; ++i) icc[i] = static_cast<char>((i * 131 + 7) % 251);
    // The header's first field is the profile's own length, so it has to match the real size.
    icc.replace(0, 4, be32(static_cast<uint32_t>(profileSize)));
    icc.replace(8, 4, be32(0x02100000));
    icc.replace(12, 12, "mntrRGB XYZ ");
    icc.replace(36, 4, "acsp");
    icc.replace(68, 12, be32(0x0000F6D6) + be32(0x00010000) + be32(0x0000D32D));  // D50 white
    // compressBound gives the worst case for the buffer; compress then overwrites `size` with the
    // length used, and the resize below cuts off the rest.
    uLongf size = compressBound(static_cast<uLong>(icc.size()));
    std::string z(size, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(icc.data()),
             static_cast<uLong>(icc.size()));
    z.resize(size);
    return std::string("Wide gamut\0\0", 12) + z;
}

// pHYs counts pixels per metre when its unit byte is 1: 300 / 0.0254 is about 11811.
const std::string kPhys = pngChunk("pHYs", be32(11811) + be32(11811) + std::string(1, '\1'));  // 300 dpi
const std::string kIccp = pngChunk("iCCP", iccpData(3000));
// gAMA and cHRM store their values times 100000, so 45455 is 1/2.2 and 31270, 32900 is the white
// point 0.3127, 0.3290. The sRGB and cICP strings need explicit lengths because they contain NUL
// bytes.
const std::string kSrgbSet = pngChunk("gAMA", be32(45455)) +
                             pngChunk("cHRM", be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) +
                                                  be32(60000) + be32(15000) + be32(6000)) +
                             pngChunk("sRGB", std::string(1, '\0')) +
                             pngChunk("cICP", std::string("\x09\x10\x00\x01", 4));

// A compressible PNG with `extra` right after IHDR.
void writePngWith(const std::string& path, const std::string& extra) {
    writePng(path, 96, 72, false);
    std::string png = readFile(path);
    // IHDR takes 25 bytes, 13 of data and 12 around them, so the insertion is at offset 33. That
    // is ahead of PLTE and IDAT, where PNG requires the colour chunks to be.
    png.insert(8 + 25, extra);  // signature, IHDR
    writeFile(path, png);
}

}  // namespace

TEST(PngColour, ColourAndDensityChunksComeBackByteForByteBeforePlteAndIdat) {
    const struct {
        const char* what;
        std::string extra;
        bool custom;                        // into a custom folder, else in place
        // Left empty, it means that all of `extra` must come back in the order written.
        std::vector<std::string> expected;  // whole chunks, in order
    } cases[] = {
        {"ICC profile and density", kIccp + kPhys, false, {kIccp, kPhys}},
        {"ICC profile and density, custom folder", kIccp + kPhys, true, {kIccp, kPhys}},
        {"sRGB, gamma, primaries, cICP", kSrgbSet + kPhys, false, {}},
        {"profile with a broken CRC is not carried", pngChunk("iCCP", iccpData(3000), true) + kPhys, true, {kPhys}},
        // The quantiser turns linear pixels into 1/2.2 ones; the gamma says so.
        {"linear gamma", pngChunk("gAMA", be32(100000)) + kPhys, false, {pngChunk("gAMA", be32(45455)), kPhys}},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so the file count at the end sees only this run.
        TempDir tmp;
        const std::string in = tmp / "scan.png";
        writePngWith(in, c.extra);
        CompressOptions o = DefaultOptions();
        if (c.custom) {
            o.OutputMode = OutputMode::Custom;
            o.OutputDir = tmp / "out";
        }
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(in);
        ASSERT_TRUE(r) << c.what << ": " << r.error().text;
        ASSERT_EQ(*r, c.custom ? tmp / "out/scan.png" : in) << c.what << ": result larger than the original";
        EXPECT_TRUE(decodes(*r)) << c.what;

        // chunksOf skips eight bytes, so eight filler bytes stand in for the signature when
        // `extra` is split on its own.
        std::vector<std::string> expected = c.expected;
        if (expected.empty())
            for (const PngChunk& ch : chunksOf(std::string(8, '\0') + c.extra)) expected.push_back(ch.whole);
        std::vector<std::string> carried;
        // Turns false at the first PLTE or IDAT and stays so; a carried chunk found later fails
        // the check.
        bool beforeImage = true;
        for (const PngChunk& ch : chunksOf(readFile(*r))) {
            if (ch.type == "PLTE" || ch.type == "IDAT") beforeImage = false;
            for (const char* t : {"iCCP", "sRGB", "gAMA", "cHRM", "cICP", "pHYs"}) {
                if (ch.type != t) continue;
                EXPECT_TRUE(beforeImage) << c.what << ": " << t << " after the image data";
                carried.push_back(ch.whole);
            }
        }
        // Comparing whole chunks as a list also catches a missing, repeated or reordered one.
        EXPECT_TRUE(carried == expected) << c.what << ": " << carried.size() << " colour/density chunks";
        // Three entries for a custom folder: the original, `out` and the result in it. In place,
        // the result has taken the original's name, which leaves one.
        EXPECT_EQ(listTree(tmp.path()).size(), c.custom ? 3u : 1u) << c.what << ": work files left";
    }
}
