/*
 * Writes a folder of whole, cut, mislabelled and malformed images, and judges what a run over it
 * did. The order is writeBrokenFiles, snapshot, the run itself, then expectBrokenFolderReport with
 * the run's printed output. That output is split into outcomes per file, and each file on disk is
 * compared with its snapshot: by bytes first, and by decoded picture if the bytes changed.
 * Decoding picks the codec from the leading bytes, not the extension, and returns empty Pixels on
 * failure, which the checks take to mean that the file never showed a picture.
 */
#include "engine/broken_files.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "engine/trailer.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace std::string_literals;

namespace testing_support {

namespace {

// ---- Decoding, to tell a good result from a damaged one ---------------------

std::string kindOf(const std::string& bytes) {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "JPEG";
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "GIF";
    return "neither";
}

// Larger claims are not decoded here: the bombs would take the test down.
constexpr uint64_t kMaxDecodedPixels = 64'000'000;

// mgr must stay the first member: libjpeg hands back a pointer to it, and error_exit casts that to
// JpegError to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Errors leave through longjmp, so img and row are declared before setjmp; a jump must not skip
// the destructor of an object created after it.
Pixels decodeJpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // libjpeg requires that error_exit does not return, hence the jump.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    // Warnings are dropped and do not stop decoding. A JPEG cut inside its scan can therefore
    // still give a full-size picture.
    err.mgr.emit_message = [](j_common_ptr, int) {};
    Pixels img;
    std::vector<unsigned char> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked once the header is known and before any buffer is sized from it. The uint64_t keeps
    // the product from wrapping.
    if (uint64_t{cinfo.image_width} * cinfo.image_height > kMaxDecodedPixels) std::longjmp(err.jump, 1);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Adobe's CMYK JPEGs store inverted ink values.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    // libjpeg turns YCCK into CMYK but does not convert CMYK to RGB, so that last step is done by
    // hand below.
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    img.width = static_cast<int>(cinfo.output_width);
    img.height = static_cast<int>(cinfo.output_height);
    const int n = cinfo.output_components;
    row.resize(static_cast<size_t>(img.width) * n);
    img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        unsigned char* out = &img.rgb[static_cast<size_t>(cinfo.output_scanline) * img.width * 3];
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int x = 0; x < img.width; ++x) {
            if (n == 3) {
                std::memcpy(out + x * 3, &row[static_cast<size_t>(x) * 3], 3);
                continue;
            }
            const unsigned char* p = &row[static_cast<size_t>(x) * 4];
            // k is the light that black ink lets through, 255 for none. With inverted values, p[c]
            // = 128 and p[3] = 128 give 128 * 128 / 255 = 64; with plain values, four zeros give
            // 255, which is white.
            const int k = inverted ? p[3] : 255 - p[3];
            for (int c = 0; c < 3; ++c)
                out[x * 3 + c] = static_cast<unsigned char>((inverted ? p[c] : 255 - p[c]) * k / 255);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

Pixels decodePng(const std::string& bytes) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&im, bytes.data(), bytes.size())) return {};
    if (uint64_t{im.width} * im.height > kMaxDecodedPixels) {
        png_image_free(&im);
        return {};
    }
    // Set between begin and finish: PNG_IMAGE_SIZE below and the conversion in finish_read both
    // depend on it.
    im.format = PNG_FORMAT_RGB;
    Pixels img;
    img.rgb.resize(PNG_IMAGE_SIZE(im));
    // The format has no alpha, so libpng composes transparent pixels over this colour.
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&im, &white, img.rgb.data(), 0, nullptr)) {
        png_image_free(&im);
        return {};
    }
    img.width = static_cast<int>(im.width);
    img.height = static_cast<int>(im.height);
    return img;
}

// GIF bytes still to be read by the decoder.
struct GifSource {
    const std::string& bytes;
    size_t at = 0;
};

// Returns fewer bytes than asked once the source runs out, and giflib treats a short read as an
// error. That is how a cut GIF fails to load.
int readGif(GifFileType* gif, GifByteType* buf, int n) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    const size_t count = std::min(static_cast<size_t>(n), src->bytes.size() - src->at);
    std::memcpy(buf, src->bytes.data() + src->at, count);
    src->at += count;
    return static_cast<int>(count);
}

// The first frame on a white canvas.
Pixels decodeGif(const std::string& bytes) {
    int err = 0;
    GifSource src{bytes};
    GifFileType* gif = DGifOpen(&src, readGif, &err);
    if (!gif) return {};
    Pixels img;
    // The canvas size is known after DGifOpen, so an oversized claim is turned down before
    // DGifSlurp unpacks any frame.
    const bool modest = uint64_t(gif->SWidth) * uint64_t(gif->SHeight) <= kMaxDecodedPixels;
    if (modest && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        img.width = gif->SWidth;
        img.height = gif->SHeight;
        img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 255);
        const SavedImage& frame = gif->SavedImages[0];
        const GifImageDesc& d = frame.ImageDesc;
        // A frame's own colour table wins over the global one. With neither, the loop below does
        // not run and the canvas stays white.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb{};
        // Preset because a frame without a graphics control extension leaves gcb unfilled; no
        // colour index equals this value.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        for (int y = 0; map && y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x, cy = d.Top + y;
                const int i = frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
                // Skipped pixels keep the white canvas: those outside it, transparent ones, and
                // indexes past the end of the colour table.
                if (cx >= img.width || cy >= img.height || i == gcb.TransparentColor || i >= map->ColorCount) continue;
                unsigned char* o = &img.rgb[(static_cast<size_t>(cy) * img.width + cx) * 3];
                o[0] = map->Colors[i].Red, o[1] = map->Colors[i].Green, o[2] = map->Colors[i].Blue;
            }
        }
    }
    DGifCloseFile(gif, &err);
    return img;
}

// Mean difference per channel byte, on a scale of 0 to 255. b must be at least as large as a, so
// callers compare the sizes first. {0,0,0} against {30,0,0} gives 30 / 3 = 10.
double meanDifference(const Pixels& a, const Pixels& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    return a.rgb.empty() ? 0 : sum / static_cast<double>(a.rgb.size());
}

}  // namespace

std::string firstHalf(const std::string& s) { return s.substr(0, s.size() / 2); }

// Most significant byte first, as PNG wants it: 320 is appended as 00 00 01 40.
void putBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 255);
}

void pngChunk(std::string& out, const std::string& type, const std::string& data) {
    // The length counts the data alone, while the CRC covers type and data.
    putBe32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    putBe32(out, static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

void writeBrokenFiles(const std::string& dir) {
    auto at = [&dir](const char* name) { return dir + "/" + name; };

    writeJpeg(at("photo.jpg"), 320, 240);
    writePng(at("alpha.png"), 200, 150, true);
    writeGif(at("anim.gif"), 120, 90, 4);
    // The three whole files are read back as raw material for the variants below.
    const std::string jpeg = readFile(at("photo.jpg")), png = readFile(at("alpha.png")), gif = readFile(at("anim.gif"));

    writeFile(at("cut.jpg"), firstHalf(jpeg));
    writeFile(at("cut.png"), firstHalf(png));
    writeFile(at("cut.gif"), firstHalf(gif));
    writeFile(at("header-only.jpg"), jpeg.substr(0, 200));
    for (const char* n : {"empty.jpg", "empty.png", "empty.gif"}) writeFile(at(n), "");
    // A GIF under a PNG name: decode goes by content, so this still yields a picture.
    writeFile(at("gif-inside.png"), gif);
    writeFile(at("text.gif"), "GIF? no, a shopping list\n");
    // Begins like a JPEG, but the third byte is not 0xFF, so kindOf answers "neither".
    writeFile(at("text.jpeg"), "\xFF\xD8 and then words\n");
    // Data after the image's end: a second copy, or plain junk.
    writeFile(at("tail.jpg"), jpeg + std::string(4096, 'x'));
    writeFile(at("tail.png"), png + png);
    writeFile(at("tail.gif"), gif + "trailing words");
    // What a re-encode would lose: a phone's video after the photo, an
    // animation's frames, what a damaged scan still holds.
    writeFile(at("motion.jpg"), jpeg +
                                    "\0\0\0\x18"
                                    "ftypmp42\0\0\0\0mp42isom"s +
                                    std::string(200, 'v'));
    writeFile(at("animated.png"), animatedPng(png, 4));
    writeFile(at("damaged-scan.jpg"), withMarkerInsideScan(jpeg));
    // Broken metadata. EXIF whose first directory lies far past the end of the file:
    const std::string exif = "Exif\0\0MM\0\x2A\x7F\xFF\xFF\xF0garbage"s;
    // The segment goes right after the two-byte start marker. Its length field counts itself: 21
    // bytes of exif give 23. The high byte is fixed at 0, so exif must stay below 254 bytes.
    writeFile(at("bad-exif.jpg"), jpeg.substr(0, 2) + "\xFF\xE1"s + static_cast<char>(0) +
                                      static_cast<char>(exif.size() + 2) + exif + jpeg.substr(2));
    // An iTXt chunk that claims compressed text which is not zlib data (its CRC is right):
    std::string itxt;
    // The s suffix keeps the embedded zero bytes; a plain literal would end at the first one.
    pngChunk(itxt, "iTXt", "Comment\0\x01\0en\0\0not zlib at all"s);
    // 33 is the 8-byte signature plus the 25-byte IHDR chunk, which has to stay first.
    writeFile(at("bad-itxt.png"), png.substr(0, 33) + itxt + png.substr(33));
    // A text chunk whose CRC is wrong:
    std::string text;
    pngChunk(text, "tEXt", "Title\0holiday"s);
    // The chunk ends with its CRC, so flipping bits in the last byte spoils the CRC and leaves the
    // text intact.
    text[text.size() - 1] ^= 0x55;
    writeFile(at("bad-crc-text.png"), png.substr(0, 33) + text + png.substr(33));
    // A looping extension whose block has the wrong size:
    writeFile(at("bad-loop.gif"),
              gif.substr(0, 13 + 768) + "\x21\xFF\x0BNETSCAPE2.0\x05\x01\0\0\0\0\0"s + gif.substr(13 + 768));
}

// Walks the segments of a small JPEG and overwrites the size in its frame header. Each side is
// stored in two bytes, so w and h must not exceed 65535; 50000 is written as C3 50.
void writeJpegBomb(const std::string& path, int w, int h) {
    writeJpeg(path, 16, 16);
    std::string s = readFile(path);
    for (size_t i = 2; i + 9 < s.size();) {
        const auto marker = static_cast<unsigned char>(s[i + 1]);
        // The length includes its own two bytes but not the marker, hence the step of 2 + len to
        // the next segment.
        const size_t len = (static_cast<unsigned char>(s[i + 2]) << 8) | static_cast<unsigned char>(s[i + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            s[i + 5] = static_cast<char>(h >> 8), s[i + 6] = static_cast<char>(h & 255);
            s[i + 7] = static_cast<char>(w >> 8), s[i + 8] = static_cast<char>(w & 255);
        }
        // After the scan header comes compressed data without segment lengths, so the walk must
        // end here. Up to 32 bytes of that data are kept.
        if (marker == 0xDA) {
            s.resize(std::min(s.size(), i + 2 + len + 32));
            break;
        }
        i += 2 + len;
    }
    writeFile(path, s);
}

Pixels decode(const std::string& path) {
    const std::string bytes = readFile(path);
    const std::string kind = kindOf(bytes);
    if (kind == "JPEG") return decodeJpeg(bytes);
    if (kind == "PNG") return decodePng(bytes);
    if (kind == "GIF") return decodeGif(bytes);
    return {};
}

// Must be taken before the run. A file that does not decode is still recorded, with empty pixels.
std::map<std::string, Before> snapshot(const std::string& dir) {
    std::map<std::string, Before> files;
    for (const auto& name : listTree(dir)) files[name] = {readFile(dir + "/" + name), decode(dir + "/" + name)};
    return files;
}

void expectUndamaged(const std::string& path, const Before& before) {
    const std::string now = readFile(path);
    // Identical bytes settle it, also for files that never decoded. Everything below concerns a
    // replaced file.
    if (now == before.bytes) return;
    const std::string name = path.substr(path.find_last_of("/\\") + 1);
    ASSERT_FALSE(before.pixels.empty()) << name << ": replaced although it never decoded";
    EXPECT_TRUE(glimsor::IsCompressed(path)) << name;
    EXPECT_EQ(kindOf(now), kindOf(before.bytes)) << name << ": changed its kind";
    const Pixels after = decode(path);
    ASSERT_FALSE(after.empty()) << name << ": the result does not decode";
    // Has to pass before meanDifference, which indexes both pictures by the size of the first.
    ASSERT_EQ(std::pair(after.width, after.height), std::pair(before.pixels.width, before.pixels.height)) << name;
    // Lossy compression shifts pixels a little, so the pictures need only be close on average, not
    // equal.
    EXPECT_LT(meanDifference(before.pixels, after), 12.0) << name << ": the picture changed";
}

std::map<std::string, std::vector<std::string>> outcomesByFile(const std::string& out) {
    std::map<std::string, std::vector<std::string>> byFile;
    const std::string intro = "  压缩: ";
    for (size_t at = out.find(intro); at != std::string::npos;) {
        const size_t next = out.find(intro, at + intro.size());
        const std::string entry =
            out.substr(at + intro.size(), next == std::string::npos ? std::string::npos : next - at - intro.size());
        const size_t open = entry.find(" (");
        const size_t dots = entry.find(") ... ");
        // Entries without both separators are ignored. The 6 is the length of ") ... ".
        if (open != std::string::npos && dots != std::string::npos)
            byFile[entry.substr(0, open)].push_back(entry.substr(dots + 6));
        at = next;
    }
    return byFile;
}

void expectOneOutcomeEachAndNothingDamaged(const std::string& out, const std::string& dir,
                                           const std::map<std::string, Before>& before, const std::string& tmpdir) {
    const auto outcomes = outcomesByFile(out);
    // Together with the lookup of every name below, equal counts rule out lines for files that
    // were not there.
    EXPECT_EQ(outcomes.size(), before.size()) << out;
    for (const auto& [name, file] : before) {
        const auto it = outcomes.find(name);
        ASSERT_NE(it, outcomes.end()) << name << " got no line\n" << out;
        ASSERT_EQ(it->second.size(), 1u) << name << "\n" << out;
        const std::string& o = it->second[0];
        EXPECT_TRUE(o.starts_with("✓ ") || o.starts_with("✗ ") || o.starts_with("跳过: ")) << name << ": " << o;
        // Only a success may change a file; failed and skipped ones must match byte for byte.
        if (!o.starts_with("✓ ")) {
            EXPECT_TRUE(readFile(dir + "/" + name) == file.bytes) << name << " failed or skipped but changed";
        }
        expectUndamaged(dir + "/" + name, file);
    }
    std::vector<std::string> names;
    for (const auto& [name, file] : before) names.push_back(name);
    // The map iterates in sorted order, so this also relies on listTree returning sorted names. A
    // leftover or missing file makes the lists differ.
    EXPECT_EQ(listTree(dir), names);
    EXPECT_EQ(listTree(tmpdir), std::vector<std::string>{});
}

void expectBrokenFolderReport(const std::string& out, const std::string& dir,
                              const std::map<std::string, Before>& before, const std::string& tmpdir) {
    EXPECT_TRUE(out.starts_with("📁 目录: " + dir + "\n")) << out;
    EXPECT_TRUE(out.ends_with("\n\n")) << out;
    // A fatal assertion in there returns from that function alone, so the checks below still run.
    expectOneOutcomeEachAndNothingDamaged(out, dir, before, tmpdir);
    // Whole images with something after them are still images, but a JPEG's
    // tools would drop what follows it.
    const auto outcomes = outcomesByFile(out);
    for (const char* n : {"photo.jpg", "alpha.png", "anim.gif", "tail.png", "tail.gif"}) {
        const auto it = outcomes.find(n);
        ASSERT_NE(it, outcomes.end()) << n;
        // at(0) is in range because outcomesByFile creates an entry only when it adds an outcome.
        EXPECT_NE(it->second.at(0).find("✓ "), std::string::npos) << n;
    }
    const struct {
        const char* name;
        const char* reason;
    } left[] = {
        {"tail.jpg", "JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: "},
        {"motion.jpg", "JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: "},
        {"animated.png", "动画 PNG, 保持原样 (压缩会只留下一帧): "},
        {"damaged-scan.jpg", "JPEG 文件有损坏, 重新压缩会丢失数据, 保持原样: "},
    };
    // These must be skipped for exactly the stated reason; a skip with another reason fails. The
    // text after the reason is left open.
    for (const auto& l : left) {
        const auto it = outcomes.find(l.name);
        ASSERT_NE(it, outcomes.end()) << l.name;
        EXPECT_TRUE(it->second.at(0).starts_with("跳过: "s + l.reason)) << it->second.at(0);
    }
}

}  // namespace testing_support
