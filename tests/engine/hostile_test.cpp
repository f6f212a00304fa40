// Hostile and broken input. Decompression bombs fail within seconds under the
// tool memory ceiling, with the tool's own words; a large real photo still
// compresses under the smallest ceiling a machine gets; folders of broken files
// give one outcome per file, and nothing is damaged or left behind.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>

#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "platform/process.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::string_literals;

namespace {

constexpr uint64_t GiB = 1ull << 30;

// A process built with AddressSanitizer maps terabytes of shadow memory: it
// cannot run under an address-space limit, and neither can the executable it
// starts (the tools are not built so and run under theirs as usual).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---- Bombs: a few bytes that claim an enormous image -----------------------

// A real small JPEG whose frame header is patched to claim w x h, cut off
// shortly after the scan header.
void writeJpegBomb(const std::string& path, int w, int h) {
    writeJpeg(path, 16, 16);
    std::string s = readFile(path);
    for (size_t i = 2; i + 9 < s.size();) {
        const auto marker = static_cast<unsigned char>(s[i + 1]);
        const size_t len = (static_cast<unsigned char>(s[i + 2]) << 8) | static_cast<unsigned char>(s[i + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            s[i + 5] = static_cast<char>(h >> 8), s[i + 6] = static_cast<char>(h & 255);
            s[i + 7] = static_cast<char>(w >> 8), s[i + 8] = static_cast<char>(w & 255);
        }
        if (marker == 0xDA) {
            s.resize(std::min(s.size(), i + 2 + len + 32));
            break;
        }
        i += 2 + len;
    }
    writeFile(path, s);
}

// Canvas and first frame claim w x h; the LZW data holds a few thousand pixels
// and the file ends there, as a cut-off download does.
void writeGifBomb(const std::string& path, int w, int h) {
    std::string s = "GIF89a";
    auto le16 = [&s](int v) { s += static_cast<char>(v & 255), s += static_cast<char>(v >> 8); };
    le16(w), le16(h);
    s += "\xF7\0\0"s;
    for (int i = 0; i < 256; ++i) s += std::string(3, static_cast<char>(i));
    s += ',', le16(0), le16(0), le16(w), le16(h), s += '\0';
    s += '\x08';
    // 9-bit codes: a clear code, then 200 zero pixels, again and again (never
    // enough new codes to widen them).
    std::string lzw;
    uint32_t acc = 0;
    int bits = 0;
    auto code = [&](uint32_t c) {
        acc |= c << bits;
        for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) lzw += static_cast<char>(acc & 255);
    };
    for (int run = 0; run < 20; ++run) {
        code(256);
        for (int i = 0; i < 200; ++i) code(0);
    }
    for (size_t i = 0; i < lzw.size(); i += 255) {
        const size_t n = std::min<size_t>(255, lzw.size() - i);
        s += static_cast<char>(n);
        s += lzw.substr(i, n);
    }
    writeFile(path, s);
}

void putBe32(std::string& s, uint32_t v) {
    const uint32_t be = htonl(v);
    s.append(reinterpret_cast<const char*>(&be), 4);
}

void pngChunk(std::string& out, const std::string& type, const std::string& data) {
    putBe32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    putBe32(out, static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Raw deflate of n zero bytes. With a sync flush the piece ends byte-aligned, and
// since it never refers back past its own start, copies of it can follow each other.
std::string deflateZeros(size_t n, int flush) {
    const std::vector<Bytef> zeros(n, 0);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(n)) + 16, '\0');
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// A valid all-black 8-bit RGB PNG of w x h: gigabytes of pixels in a few megabytes.
void writePngBomb(const std::string& path, uint32_t w, uint32_t h) {
    const uint64_t total = (1 + uint64_t{w} * 3) * h;  // filter byte + pixels, every row
    constexpr size_t kPiece = 16u << 20;
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    ihdr += "\x08\x02\0\0\0"s;
    pngChunk(out, "IHDR", ihdr);
    pngChunk(out, "IDAT", "\x78\xDA");
    const std::string piece = deflateZeros(kPiece, Z_SYNC_FLUSH);
    uint64_t left = total;
    for (; left > kPiece; left -= kPiece) pngChunk(out, "IDAT", piece);
    std::string last = deflateZeros(static_cast<size_t>(left), Z_FINISH);
    putBe32(last, static_cast<uint32_t>(((total % 65521) << 16) | 1));  // Adler-32 of zeros
    pngChunk(out, "IDAT", last);
    pngChunk(out, "IEND", "");
    writeFile(path, out);
}

// ---- Decoding, to tell a good result from a damaged one ---------------------

std::string kindOf(const std::string& bytes) {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "JPEG";
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "GIF";
    return "neither";
}

// Larger claims are not decoded here: the bombs would take the test down.
constexpr uint64_t kMaxDecodedPixels = 64'000'000;

// 8-bit RGB; transparency is composed over white. Empty when it does not decode.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool empty() const { return rgb.empty(); }
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

Pixels decodeJpeg(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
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
    if (uint64_t{cinfo.image_width} * cinfo.image_height > kMaxDecodedPixels) std::longjmp(err.jump, 1);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Adobe's CMYK JPEGs store inverted ink values.
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    img.width = static_cast<int>(cinfo.output_width);
    img.height = static_cast<int>(cinfo.output_height);
    const int n = cinfo.output_components;
    row.resize(static_cast<size_t>(img.width) * n);
    img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char* out = &img.rgb[static_cast<size_t>(cinfo.output_scanline) * img.width * 3];
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (int x = 0; x < img.width; ++x) {
            if (n == 3) {
                std::memcpy(out + x * 3, &row[static_cast<size_t>(x) * 3], 3);
                continue;
            }
            const unsigned char* p = &row[static_cast<size_t>(x) * 4];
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
    im.format = PNG_FORMAT_RGB;
    Pixels img;
    img.rgb.resize(PNG_IMAGE_SIZE(im));
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&im, &white, img.rgb.data(), 0, nullptr)) {
        png_image_free(&im);
        return {};
    }
    img.width = static_cast<int>(im.width);
    img.height = static_cast<int>(im.height);
    return img;
}

// The first frame on a white canvas.
Pixels decodeGif(const std::string& path) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif) return {};
    Pixels img;
    const bool modest = uint64_t(gif->SWidth) * uint64_t(gif->SHeight) <= kMaxDecodedPixels;
    if (modest && DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
        img.width = gif->SWidth;
        img.height = gif->SHeight;
        img.rgb.assign(static_cast<size_t>(img.width) * img.height * 3, 255);
        const SavedImage& frame = gif->SavedImages[0];
        const GifImageDesc& d = frame.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, 0, &gcb);
        for (int y = 0; map && y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x) {
                const int cx = d.Left + x, cy = d.Top + y;
                const int i = frame.RasterBits[static_cast<size_t>(y) * d.Width + x];
                if (cx >= img.width || cy >= img.height || i == gcb.TransparentColor || i >= map->ColorCount) continue;
                unsigned char* o = &img.rgb[(static_cast<size_t>(cy) * img.width + cx) * 3];
                o[0] = map->Colors[i].Red, o[1] = map->Colors[i].Green, o[2] = map->Colors[i].Blue;
            }
        }
    }
    DGifCloseFile(gif, &err);
    return img;
}

Pixels decode(const std::string& path) {
    const std::string bytes = readFile(path);
    const std::string kind = kindOf(bytes);
    if (kind == "JPEG") return decodeJpeg(bytes);
    if (kind == "PNG") return decodePng(bytes);
    if (kind == "GIF") return decodeGif(path);
    return {};
}

double meanDifference(const Pixels& a, const Pixels& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(int{a.rgb[i]} - int{b.rgb[i]});
    return a.rgb.empty() ? 0 : sum / static_cast<double>(a.rgb.size());
}

// What a file held before a run, to judge what the run did to it.
struct Before {
    std::string bytes;
    Pixels pixels;
};

std::map<std::string, Before> snapshot(const std::string& dir) {
    std::map<std::string, Before> files;
    for (const auto& name : listTree(dir)) files[name] = {readFile(dir + "/" + name), decode(dir + "/" + name)};
    return files;
}

// Nothing damaged: a file is either untouched, or it now holds a marked image of
// the same kind that shows the same picture at the same size.
void expectUndamaged(const std::string& path, const Before& before) {
    const std::string now = readFile(path);
    if (now == before.bytes) return;
    const std::string name = std::filesystem::path(path).filename();
    ASSERT_FALSE(before.pixels.empty()) << name << ": replaced although it never decoded";
    EXPECT_TRUE(IsCompressed(path)) << name;
    EXPECT_EQ(kindOf(now), kindOf(before.bytes)) << name << ": changed its kind";
    const Pixels after = decode(path);
    ASSERT_FALSE(after.empty()) << name << ": the result does not decode";
    ASSERT_EQ(std::pair(after.width, after.height), std::pair(before.pixels.width, before.pixels.height)) << name;
    EXPECT_LT(meanDifference(before.pixels, after), 12.0) << name << ": the picture changed";
}

// ---- Runs measured in a child process ---------------------------------------

struct Measured {
    std::string text;  // what the body returned
    long peakKiB = 0;  // largest resident size of any process the body started
    double seconds = 0;
};

// Runs `body` in a forked child, so that getrusage(RUSAGE_CHILDREN) there sees
// only the processes this body started. The child runs under an address-space
// limit of its own (`netBytes`, inherited by everything below it, where the
// build allows it), so that a ceiling that stopped working shows up as a failed
// check, not as a machine out of memory; and under a CPU limit, so it cannot
// run for minutes either.
Measured measureInChild(const std::function<std::string()>& body, uint64_t netBytes) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const rlimit as{netBytes, netBytes};
        const rlimit cpu{60, 60};
        if (!kSanitized) ::setrlimit(RLIMIT_AS, &as);
        ::setrlimit(RLIMIT_CPU, &cpu);
        const std::string text = body();
        rusage ru{};
        ::getrusage(RUSAGE_CHILDREN, &ru);
        const std::string report = std::to_string(ru.ru_maxrss) + "\n" + text;
        for (size_t off = 0; off < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + off, report.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Measured m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t nl = report.find('\n');
    if (nl == std::string::npos) return m;
    m.peakKiB = std::atol(report.substr(0, nl).c_str());
    m.text = report.substr(nl + 1);
    return m;
}

// The command-line mode on `args` with its own TMPDIR; returns its standard output.
std::string runCli(const std::vector<std::string>& args, const std::string& tmpdir) {
    TempDir capture;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::vector<std::string> all{GLIMSOR_EXECUTABLE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return readFile(capture / "out");
}

// The folder run's report, per file: the text after "name (size) ... ".
std::map<std::string, std::vector<std::string>> outcomesByFile(const std::string& out) {
    std::map<std::string, std::vector<std::string>> byFile;
    const std::string intro = "  压缩: ";
    for (size_t at = out.find(intro); at != std::string::npos;) {
        const size_t next = out.find(intro, at + intro.size());
        const std::string entry =
            out.substr(at + intro.size(), next == std::string::npos ? std::string::npos : next - at - intro.size());
        const size_t open = entry.find(" (");
        const size_t dots = entry.find(") ... ");
        if (open != std::string::npos && dots != std::string::npos)
            byFile[entry.substr(0, open)].push_back(entry.substr(dots + 6));
        at = next;
    }
    return byFile;
}

// Checks a folder run: every image file got exactly one outcome, nothing in
// the folder was damaged, and no file was added or left behind anywhere.
void expectOneOutcomeEachAndNothingDamaged(const std::string& out, const std::string& dir,
                                           const std::map<std::string, Before>& before, const std::string& tmpdir) {
    const auto outcomes = outcomesByFile(out);
    EXPECT_EQ(outcomes.size(), before.size()) << out;
    for (const auto& [name, file] : before) {
        const auto it = outcomes.find(name);
        ASSERT_NE(it, outcomes.end()) << name << " got no line\n" << out;
        ASSERT_EQ(it->second.size(), 1u) << name << "\n" << out;
        const std::string& o = it->second[0];
        EXPECT_TRUE(o.starts_with("✓ ") || o.starts_with("✗ ")) << name << ": " << o;
        if (o.starts_with("✗ ")) {
            EXPECT_TRUE(readFile(dir + "/" + name) == file.bytes) << name << " failed but changed";
        }
        expectUndamaged(dir + "/" + name, file);
    }
    std::vector<std::string> names;
    for (const auto& [name, file] : before) names.push_back(name);
    EXPECT_EQ(listTree(dir), names);
    EXPECT_EQ(listTree(tmpdir), std::vector<std::string>{});
}

CompressOptions withFormat(CompressFormat f) {
    CompressOptions o = DefaultOptions();
    o.Format = f;
    return o;
}

std::string firstHalf(const std::string& s) { return s.substr(0, s.size() / 2); }

}  // namespace

// The three files of the bug report, through each tool that meets them. Each
// needs gigabytes before its first pixel (the JPEG about 24 GB, the GIF 4.1 GB
// in gifsicle, the PNG 2.4 GB in cwebp): under the ceiling that fails at once.
TEST(Hostile, BombsFailAtOnceWithTheToolsOwnWordsAndLeaveNothing) {
    // Without the safety limit, a broken ceiling would take the machine down.
    if (kSanitized) GTEST_SKIP() << "needs an address-space limit on the test process";
    const uint64_t ceiling = toolMemoryLimit();
    const struct {
        const char* name;
        void (*make)(const std::string&);
        CompressFormat format;
        const char* failure;    // how the error text starts
        const char* toolWords;  // what the tool itself said
    } cases[] = {
        {"claims-64250x64250.jpg", [](const std::string& p) { writeJpegBomb(p, 64250, 64250); },
         CompressFormat::Original, "JPEG 压缩失败: ", "Insufficient memory"},
        {"claims-65308x65386.gif", [](const std::string& p) { writeGifBomb(p, 65308, 65386); },
         CompressFormat::Original, "GIF 压缩失败: ", "Out of memory"},
        {"claims-65308x65386.gif", [](const std::string& p) { writeGifBomb(p, 65308, 65386); },
         CompressFormat::WebpLossless, "GIF→WebP 转换失败: ", "GIFLib Error"},
        {"zeros-25200x33300.png", [](const std::string& p) { writePngBomb(p, 25200, 33300); }, CompressFormat::Original,
         "pngquant 压缩失败: ", "cannot decode image"},
        {"zeros-25200x33300.png", [](const std::string& p) { writePngBomb(p, 25200, 33300); },
         CompressFormat::WebpLossless, "WebP 转换失败: ", "Cannot read input picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as format " + std::to_string(static_cast<int>(c.format)));
        TempDir dir;
        const std::string path = dir / c.name;
        c.make(path);
        const std::string original = readFile(path);
        const Compressor compressor = NewCompressor(GLIMSOR_TOOLSET_DIR, withFormat(c.format));
        const Measured m = measureInChild(
            [&] {
                auto r = compressor.Compress(path);
                return r ? "ok " + *r : r.error().text;
            },
            2 * ceiling);
        EXPECT_TRUE(m.text.starts_with(c.failure)) << m.text;
        EXPECT_NE(m.text.find(c.toolWords), std::string::npos) << m.text;
        // Unbounded, these run for tens of seconds to minutes at gigabytes.
        EXPECT_LT(m.seconds, 10.0);
        EXPECT_LT(m.peakKiB, 256 * 1024) << "KiB";
        EXPECT_TRUE(readFile(path) == original) << "the file changed";
        EXPECT_EQ(listTree(dir.path()), std::vector<std::string>{c.name});
    }
}

// cjpeg-mod holds the whole image's coefficients twice for a progressive input
// (about 17 bytes a pixel in all: 1.7 GB at 100 megapixels). A 24-megapixel
// camera photo must pass with room to spare even at the smallest ceiling.
TEST(Hostile, LargeProgressivePhotoStillCompressesUnderTheSmallestCeiling) {
    if (kSanitized) GTEST_SKIP() << "needs an address-space limit on the test process";
    constexpr uint64_t kSmallestCeiling = 1 * GiB;
    TempDir dir;
    const std::string path = dir / "camera.jpg";
    writeJpeg(path, 6000, 4000, 95, true);
    const Before before{readFile(path), decode(path)};
    const Compressor compressor = NewCompressor(GLIMSOR_TOOLSET_DIR, DefaultOptions());
    // The child's own limit is inherited, and the tool runs under the lower of it and the ceiling.
    const Measured m = measureInChild(
        [&] {
            auto r = compressor.Compress(path);
            return r ? "ok " + *r : r.error().text;
        },
        kSmallestCeiling);
    ASSERT_EQ(m.text, "ok " + path);
    EXPECT_GT(m.peakKiB, 200 * 1024) << "KiB: the photo should need a good share of the ceiling";
    EXPECT_FALSE(readFile(path) == before.bytes) << "not compressed";
    expectUndamaged(path, before);
}

// A folder as people have them, bombs included, through the built executable.
TEST(Hostile, FolderOfBrokenAndHostileFilesGivesOneOutcomeEachAndDamagesNothing) {
    TempDir tmpdir, work;
    const std::string dir = work / "mixed";
    std::filesystem::create_directory(dir);
    auto at = [&dir](const char* name) { return dir + "/" + name; };

    writeJpeg(at("photo.jpg"), 320, 240);
    writePng(at("alpha.png"), 200, 150, true);
    writeGif(at("anim.gif"), 120, 90, 4);
    const std::string jpeg = readFile(at("photo.jpg")), png = readFile(at("alpha.png")), gif = readFile(at("anim.gif"));

    writeFile(at("cut.jpg"), firstHalf(jpeg));
    writeFile(at("cut.png"), firstHalf(png));
    writeFile(at("cut.gif"), firstHalf(gif));
    writeFile(at("header-only.jpg"), jpeg.substr(0, 200));
    for (const char* n : {"empty.jpg", "empty.png", "empty.gif"}) writeFile(at(n), "");
    writeFile(at("gif-inside.png"), gif);
    writeFile(at("text.gif"), "GIF? no, a shopping list\n");
    writeFile(at("text.jpeg"), "\xFF\xD8 and then words\n");
    // Data after the image's end: a second copy, or plain junk.
    writeFile(at("tail.jpg"), jpeg + std::string(4096, 'x'));
    writeFile(at("tail.png"), png + png);
    writeFile(at("tail.gif"), gif + "trailing words");
    // Broken metadata. EXIF whose first directory lies far past the end of the file:
    const std::string exif = "Exif\0\0MM\0\x2A\x7F\xFF\xFF\xF0garbage"s;
    writeFile(at("bad-exif.jpg"), jpeg.substr(0, 2) + "\xFF\xE1"s + static_cast<char>(0) +
                                      static_cast<char>(exif.size() + 2) + exif + jpeg.substr(2));
    // An iTXt chunk that claims compressed text which is not zlib data (its CRC is right):
    std::string itxt;
    pngChunk(itxt, "iTXt", "Comment\0\x01\0en\0\0not zlib at all"s);
    writeFile(at("bad-itxt.png"), png.substr(0, 33) + itxt + png.substr(33));
    // A text chunk whose CRC is wrong:
    std::string text;
    pngChunk(text, "tEXt", "Title\0holiday"s);
    text[text.size() - 1] ^= 0x55;
    writeFile(at("bad-crc-text.png"), png.substr(0, 33) + text + png.substr(33));
    // A looping extension whose block has the wrong size:
    writeFile(at("bad-loop.gif"),
              gif.substr(0, 13 + 768) + "\x21\xFF\x0BNETSCAPE2.0\x05\x01\0\0\0\0\0"s + gif.substr(13 + 768));
    // The bombs of the bug report, where a broken ceiling cannot take the machine down.
    if (!kSanitized) {
        writeJpegBomb(at("bomb.jpg"), 64250, 64250);
        writeGifBomb(at("bomb.gif"), 65308, 65386);
        writePngBomb(at("bomb.png"), 25200, 33300);
    }

    const auto before = snapshot(dir);
    const Measured run = measureInChild([&] { return runCli({dir}, tmpdir.path()); }, 2 * toolMemoryLimit());

    EXPECT_LT(run.seconds, 60.0) << run.text;
    EXPECT_LT(static_cast<uint64_t>(run.peakKiB) * 1024, toolMemoryLimit());
    EXPECT_TRUE(run.text.starts_with("📁 目录: " + dir + "\n")) << run.text;
    EXPECT_TRUE(run.text.ends_with("\n\n")) << run.text;
    expectOneOutcomeEachAndNothingDamaged(run.text, dir, before, tmpdir.path());
    // Whole images with something after them are still images.
    for (const char* n : {"photo.jpg", "alpha.png", "anim.gif", "tail.jpg", "tail.png", "tail.gif"})
        EXPECT_NE(outcomesByFile(run.text)[n].at(0).find("✓ "), std::string::npos) << n;
}

// cjpeg-mod also reads PNG files, and reads a cut-off JPEG with only a warning
// and exit status 0, filling the missing part with grey: either way the
// original is replaced by something else. Off until compressJPEG refuses both.
TEST(Hostile, JpegPathLeavesWhatIsNotACompleteJpegAlone) {
    TempDir tmpdir, work;
    const std::string dir = work / "jpegs";
    std::filesystem::create_directory(dir);
    writePng(dir + "/transparent.jpg", 200, 150, true);
    writeJpeg(dir + "/whole.jpg", 320, 240);
    writeFile(dir + "/cut.jpg", firstHalf(readFile(dir + "/whole.jpg")));
    std::filesystem::remove(dir + "/whole.jpg");
    const auto before = snapshot(dir);
    const std::string out = runCli({dir}, tmpdir.path());
    expectOneOutcomeEachAndNothingDamaged(out, dir, before, tmpdir.path());
    for (const auto& [name, file] : before) EXPECT_TRUE(readFile(dir + "/" + name) == file.bytes) << name << " changed";
}

// Sample images that Debian ships with the Go sources: the PNG suite's odd
// depths, palettes, transparency and interlacing, invalid PNGs, JPEGs in CMYK,
// grey, RGB and unusual sampling, interlaced and 5-bit GIFs.
TEST(Hostile, PublicSampleImagesGiveOneOutcomeEachAndNothingIsDamaged) {
    glob_t g{};
    ::glob("/usr/share/go-*/src/image", 0, nullptr, &g);
    const std::string root = g.gl_pathc > 0 ? g.gl_pathv[g.gl_pathc - 1] : "";
    ::globfree(&g);
    if (root.empty()) GTEST_SKIP() << "no /usr/share/go-*/src/image (Debian package golang-1.19-src)";

    const char* picked[] = {
        "testdata/video-001.cmyk.jpeg",
        "testdata/video-001.rgb.jpeg",
        "testdata/video-001.221212.jpeg",
        "testdata/video-001.q50.410.progressive.jpeg",
        "testdata/video-001.separate.dc.progression.progressive.jpeg",
        "testdata/video-001.progressive.truncated.jpeg",
        "testdata/video-005.gray.q50.2x2.jpeg",
        "testdata/video-001.interlaced.gif",
        "testdata/video-001.5bpp.gif",
        "testdata/video-005.gray.gif",
        "testdata/triangle-001.gif",
        "png/testdata/invalid-crc32.png",
        "png/testdata/invalid-noend.png",
        "png/testdata/invalid-palette.png",
        "png/testdata/invalid-trunc.png",
        "png/testdata/invalid-zlib.png",
        "png/testdata/benchRGB-interlace.png",
        "png/testdata/pngsuite/basn0g01.png",
        "png/testdata/pngsuite/basn0g16.png",
        "png/testdata/pngsuite/basn2c16.png",
        "png/testdata/pngsuite/basn3p04-31i.png",
        "png/testdata/pngsuite/basn3p08-trns.png",
        "png/testdata/pngsuite/basn4a16.png",
        "png/testdata/pngsuite/basn6a16.png",
        "png/testdata/pngsuite/ftbbn0g01.png",
        "png/testdata/pngsuite/ftbwn0g16.png",
    };
    TempDir tmpdir, work;
    const std::string dir = work / "samples";
    std::filesystem::create_directory(dir);
    for (const char* p : picked)
        std::filesystem::copy_file(root + "/" + p, dir + "/" + std::filesystem::path(p).filename().string());
    const auto before = snapshot(dir);
    const std::string out = runCli({dir}, tmpdir.path());
    expectOneOutcomeEachAndNothingDamaged(out, dir, before, tmpdir.path());
}
