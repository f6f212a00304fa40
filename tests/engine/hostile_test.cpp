// Hostile and broken input. Decompression bombs fail within seconds under the
// tool memory ceiling, with the tool's own words; a large real photo still
// compresses under the smallest ceiling a machine gets; folders of broken files
// give one outcome per file, and nothing is damaged or left behind.
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "engine/broken_files.hpp"
#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "platform/process.hpp"
#include "support/images.hpp"
#include "support/sanitizer.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::string_literals;

namespace {

constexpr uint64_t GiB = 1ull << 30;

// ---- Bombs: a few bytes that claim an enormous image -----------------------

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

CompressOptions withFormat(CompressFormat f) {
    CompressOptions o = DefaultOptions();
    o.Format = f;
    return o;
}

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
        const Compressor compressor = NewCompressor(GLIMSOR_TOOL_FOLDER, withFormat(c.format));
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
    const Compressor compressor = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());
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

    writeBrokenFiles(dir);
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
    expectBrokenFolderReport(run.text, dir, before, tmpdir.path());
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

// libheif's own fuzzing corpus and its examples (the AVIF one under a .heic
// name), taken from its Debian source by scripts/fetch-heif-corpus.sh: each
// file gets one line, the decoder stays under the ceiling, every photo is left
// as it was, and nothing but the results of those that decode is left behind.
TEST(Hostile, HeifFuzzingCorpusGivesOneLineEachAndLeavesNothingBehind) {
    const std::filesystem::path corpus = GLIMSOR_HEIF_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(corpus / "fuzzing/corpus"))
        << corpus << " is missing: run bash scripts/fetch-heif-corpus.sh (scripts/setup.sh does)";
    TempDir tmpdir, work;
    const std::string dir = work / "heic";
    std::filesystem::create_directory(dir);
    for (const auto& f : std::filesystem::directory_iterator(corpus / "fuzzing/corpus"))
        std::filesystem::copy_file(f.path(), dir + "/" + f.path().filename().string());
    std::filesystem::copy_file(corpus / "examples/example.heic", dir + "/example.heic");
    std::filesystem::copy_file(corpus / "examples/example.avif", dir + "/example-avif.heic");
    std::map<std::string, std::string> before;
    for (const std::string& name : listTree(dir)) before[name] = readFile(dir + "/" + name);
    ASSERT_GE(before.size(), 30u);

    const Measured run = measureInChild(
        [&] {
            return runCli({"--format=jpeg", dir}, tmpdir.path());
        },
        2 * toolMemoryLimit());
    EXPECT_LT(run.seconds, 60.0) << run.text;
    EXPECT_LT(static_cast<uint64_t>(run.peakKiB) * 1024, toolMemoryLimit());
    const auto outcomes = outcomesByFile(run.text);
    std::vector<std::string> left;
    for (const auto& [name, bytes] : before) {
        left.push_back(name);
        const auto it = outcomes.find(name);
        ASSERT_NE(it, outcomes.end()) << name << " got no line\n" << run.text;
        ASSERT_EQ(it->second.size(), 1u) << name;
        // The last one runs on into the folder's summary.
        const std::string o = it->second[0].substr(0, it->second[0].find("\n"));
        EXPECT_TRUE(it->second[0] == o + "\n" || it->second[0].starts_with(o + "\n  完成")) << name << ": " << o;
        EXPECT_TRUE(o.starts_with("✓ ") || o.starts_with("✗ HEIC 转换失败: ")) << name << ": " << o;
        EXPECT_TRUE(readFile(dir + "/" + name) == bytes) << name << " changed";
        if (o.starts_with("✓ ")) left.push_back(name.substr(0, name.size() - 5) + ".jpg");
    }
    EXPECT_NE(outcomes.at("example.heic").at(0).find("✓ "), std::string::npos);
    std::ranges::sort(left);
    EXPECT_EQ(listTree(dir), left);
    EXPECT_EQ(listTree(tmpdir.path()), std::vector<std::string>{});
}
