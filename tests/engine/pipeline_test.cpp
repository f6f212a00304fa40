// One file through the engine, with the real tools and with stand-in tools that
// record their arguments or misbehave on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/broken_files.hpp"
#include "engine/compressor.hpp"
#include "engine/formats/format.hpp"
#include "engine/formats/table.hpp"
#include "engine/trailer.hpp"
#include "platform/interrupt.hpp"
#include "stand_in.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::string_literals;

namespace {

// The command lines the format table gives for these inputs, one argument a
// line as the stand-ins log them.
std::string tableLines(const CompressOptions& o, std::initializer_list<std::string> exts) {
    std::string out;
    // The extensions must come in the order the files are compressed, since the log is compared as
    // a whole and a swapped pair would fail.
    for (const std::string& ext : exts)
        for (const ToolRun& run : encoderFor(o, ext)->runs(o, ext, {"/dev/fd/N", "work"})) {
            out += std::string(run.program) + "\n";
            for (const std::string& a : run.args) out += a + "\n";
        }
    return out;
}

// Masking with 07777 keeps the permission, set-id and sticky bits and drops the file type, so the
// result compares directly with a literal such as 0640.
mode_t modeOf(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The size test must come first: sizes are unsigned, so with a suffix longer than s the
// subtraction would wrap round to a huge position and compare would throw.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Follows a symbolic link to its target; a test that asks about the link itself calls lstat
// instead.
struct stat statOf(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st;
}

// The seconds are widened to 64 bits before the multiplication. For kOldTimeNs that is
// 1'000'000'000 s times 10^9 plus 123'456'789 ns, or 1'000'000'000'123'456'789, well inside the
// range of int64_t.
int64_t modifiedNsOf(const std::string& p) {
    const struct stat st = statOf(p);
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// A time of last change long past, with nanoseconds that a copy in whole
// seconds would lose.
constexpr int64_t kOldTimeNs = 1'000'000'000LL * 1'000'000'000 + 123'456'789;

// UTIME_OMIT leaves the access time alone; only the second entry, the modification time, is set.
// kOldTimeNs splits into 1'000'000'000 s and 123'456'789 ns. A failed ASSERT here leaves only this
// helper, and the calling test goes on.
void setModifiedNs(const std::string& p, int64_t ns) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Stand-ins that shrink a PNG in place of the original and write a WebP.
void shrinkingPngAndWebp(StandInTools& t) {
    t.set("pngquant-mod", kShrinkPng);
    // An empty script ends with status 0 and touches nothing, so what pngquant-mod wrote goes on
    // unchanged as the PNG result.
    t.set("advpng", "");
    t.set("advdef", "");
    writeFile(t.dir / "whole.webp", kWholeWebp);
    // The shell has no direct name for the last argument. With six arguments $# becomes 6, so eval
    // runs last=${6}; the braces keep this right from the tenth argument on. $0 is the script's
    // own path, which is how it finds whole.webp beside itself.
    t.set("cwebp", "eval last=\\${$#}; cp \"$(dirname \"$0\")/whole.webp\" \"$last\"");
}

const std::string kShrinkable = pngHolding("original", true);

}  // namespace

TEST(PipelineReal, EachFormatInPlaceShrinksKeepsModeAndLeavesNothing) {
    // The makers are plain function pointers, so these lambdas must not capture anything. One name
    // has its extension in capitals: it must be recognised and must come back spelled as it was.
    const struct {
        const char* name;
        void (*make)(const std::string&);
    } cases[] = {
        {"photo.jpg", [](const std::string& p) { writeJpeg(p, 320, 240, 95); }},
        {"progressive.JPEG", [](const std::string& p) { writeJpeg(p, 320, 240, 95, true); }},
        {"shot.png", [](const std::string& p) { writePng(p, 200, 150, false); }},
        {"alpha.png", [](const std::string& p) { writePng(p, 200, 150, true); }},
        {"still.gif", [](const std::string& p) { writeGif(p, 120, 90, 1); }},
        {"anim.gif", [](const std::string& p) { writeGif(p, 120, 90, 4); }},
    };
    for (const auto& c : cases) {
        // A new folder for each case lets the listTree check at the end show that no work file was
        // left beside the photo.
        TempDir tmp;
        const std::string path = tmp / c.name;
        c.make(path);
        ::chmod(path.c_str(), 0640);
        // The size has to be read now, because the result takes the same path and the original
        // bytes are gone after Compress.
        const auto before = readFile(path).size();

        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(*r, path);
        const std::string after = readFile(path);
        // The size after includes the mark, so the tools must save more than the mark adds.
        EXPECT_LT(after.size(), before) << c.name;
        EXPECT_TRUE(endsWith(after, kMark)) << c.name;
        EXPECT_EQ(modeOf(path), 0640u) << c.name;
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{c.name});
    }
}

// Converting differs from compressing in place: the result gets a new name with the extension
// replaced, a.jpg to a.webp, and the source must keep its exact bytes. Both WebP formats are run
// over all three kinds of input.
TEST(PipelineReal, WebpConversionsLeaveTheSourceAndMarkTheResult) {
    const struct {
        const char* name;
        int format;
        void (*make)(const std::string&);
    } cases[] = {
        {"a.jpg", 1, [](const std::string& p) { writeJpeg(p, 160, 120); }},
        {"a.jpg", 2, [](const std::string& p) { writeJpeg(p, 160, 120); }},
        {"a.png", 1, [](const std::string& p) { writePng(p, 160, 120, true); }},
        {"a.png", 2, [](const std::string& p) { writePng(p, 160, 120, false); }},
        {"a.gif", 1, [](const std::string& p) { writeGif(p, 80, 60, 3); }},
        {"a.gif", 2, [](const std::string& p) { writeGif(p, 80, 60, 3); }},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string path = tmp / c.name;
        c.make(path);
        const std::string original = readFile(path);
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(c.format)).Compress(path);
        ASSERT_TRUE(r) << c.name << " format " << c.format << ": " << r.error().text;
        EXPECT_EQ(*r, tmp / "a.webp");
        const std::string webp = readFile(*r);
        // A WebP is a RIFF container: bytes 0 to 3 say RIFF, 4 to 7 hold a length, which is not
        // checked here, and 8 to 11 say WEBP.
        EXPECT_EQ(webp.substr(0, 4), "RIFF");
        EXPECT_EQ(webp.substr(8, 4), "WEBP");
        EXPECT_TRUE(endsWith(webp, kMark));
        EXPECT_EQ(readFile(path), original);
        EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{c.name, "a.webp"}));
    }
}

// What a re-encode would lose: the frames of an animated PNG, what follows a
// JPEG's image (a phone's video, a second image), what a damaged JPEG still
// holds. Such a file stays exactly as it is, with the reason; a WebP made
// beside a JPEG takes nothing from it, and the engine's own mark is no data.
TEST(PipelineReal, FilesTheToolsWouldCutShortAreLeftAsTheyAre) {
    TempDir src;
    writeJpeg(src / "photo.jpg", 160, 120);
    writePng(src / "still.png", 60, 45, false);
    const std::string jpeg = readFile(src / "photo.jpg"), png = readFile(src / "still.png");
    // The marker damages the image data while the file still starts like a sound JPEG, so only
    // decoding it brings the damage to light.
    std::string oldJfif = withMarkerInsideScan(jpeg);
    // "JFIF" and its closing zero byte take five bytes, so offset 5 is the major version. The
    // minor one stays 1, which gives the 2.01 in the expected warning.
    oldJfif[oldJfif.find("JFIF") + 5] = 2;  // version 2.01: a warning of its own comes first
    // The literal is split after \x18 because the f of ftyp is a hex digit and would be read into
    // the escape. The s suffix keeps the zero bytes, where a plain C string would end at once.
    // 0x18 is 24, the length of this first box: 4 for the size, 4 for ftyp, 4 for mp42, 4 zeros
    // and 8 for mp42isom.
    const std::string video =
        "\0\0\0\x18"
        "ftypmp42\0\0\0\0mp42isom"s +
        std::string(300, 'v');
    const std::string animated = "动画 PNG, 保持原样 (压缩会只留下一帧): ";
    const std::string after = "JPEG 图像之后另有数据 (如动态照片的视频、景深图), 保持原样: ";
    const std::string damaged = "JPEG 文件有损坏, 重新压缩会丢失数据, 保持原样: ";
    const struct {
        const char* name;
        std::string bytes;
        int format;
        std::string left;   // how the reason starts, after it the path; empty: compressed
        std::string words;  // what the decoder said, in the reason
    } cases[] = {
        {"anim.png", animatedPng(png, 12), 0, animated, ""},
        {"anim.png", animatedPng(png, 12), 2, animated, ""},
        {"motion.jpg", jpeg + video, 0, after, ""},
        {"motion.JPEG", jpeg + video, 0, after, ""},
        {"depth.jpg", jpeg + jpeg, 0, after, ""},
        {"damaged.jpg", withMarkerInsideScan(jpeg), 0, damaged, "Corrupt JPEG data: premature end of data segment"},
        {"old-jfif.jpg", oldJfif, 0, damaged, "Warning: unknown JFIF revision number 2.01"},
        {"cut.jpg", firstHalf(jpeg), 0, damaged, "Premature end of JPEG file"},
        {"motion.jpg", jpeg + video, 1, "", ""},
        {"marked.jpg", jpeg + kMark, 0, "", ""},
    };
    // The same motion photo is refused as format 0 and accepted as format 1, since only the first
    // would replace the file that holds the video. The JPEG followed by kMark must compress again,
    // or a file the engine had already written would be taken for one with extra data.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as format " + std::to_string(c.format));
        TempDir tmp;
        const std::string path = tmp / c.name;
        writeFile(path, c.bytes);
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(c.format)).Compress(path);
        if (c.left.empty()) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_TRUE(IsCompressed(*r));
            continue;
        }
        ASSERT_FALSE(r);
        // isLeftAsIs tells a file kept on purpose from one whose compression failed; the text
        // alone would not let a caller separate the two.
        EXPECT_TRUE(isLeftAsIs(r.error())) << r.error().text;
        EXPECT_TRUE(r.error().text.starts_with(c.left + path)) << r.error().text;
        // Where words is empty, find returns 0 and the check passes, so the animated and
        // trailing-data cases need no decoder message.
        EXPECT_NE(r.error().text.find(c.words), std::string::npos) << r.error().text;
        // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message, which
        // EXPECT_EQ would print in full.
        EXPECT_TRUE(readFile(path) == c.bytes) << "changed";
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{c.name});
    }
}

// A tool may end with status 0 having written only part of its result (out of
// disk space, say): such a result takes no place, the input's nor a new one.
TEST(PipelineStandIn, ResultThatIsNotWholeNeverTakesAPlace) {
    TempDir src;
    writeJpeg(src / "a.jpg", 160, 120);
    writePng(src / "a.png", 120, 90, false);
    writeGif(src / "a.gif", 80, 60, 3);
    const std::string jpeg = readFile(src / "a.jpg"), png = readFile(src / "a.png"), gif = readFile(src / "a.gif");
    // A WebP that is whole by its own lengths: 0x1A is 26, made of 4 for WEBP, 8 for the chunk
    // header and 14 (0x0E) for the data, so the file has 34 bytes. The cases cut it to 30 or add
    // two bytes beyond the stated end; both must be refused.
    const std::string webp = "RIFF\x1A\0\0\0WEBPVP8L\x0E\0\0\0/abcdefghijklm"s;
    // Each stand-in writes the file "result" of its folder where it was told to.
    const std::string result = "\"$(dirname \"$0\")/result\"";
    // The cuts are small on purpose. Two bytes off the JPEG take its end marker; five off the PNG
    // take the checksum of the closing IEND chunk and the last letter of its name. The beginning
    // of each file still looks right, so a check of the header alone would let these through. The
    // empty first line of each error is where the tool's own message would stand.
    const struct {
        const char* name;
        int format;
        const char* tool;
        std::string body;
        std::string result;
        std::string error;
    } cases[] = {
        {"a.jpg", 0, "cjpeg-mod", "cat " + result, jpeg.substr(0, jpeg.size() - 2),
         "JPEG 压缩失败: \n结果不是完整的 JPEG 文件"},
        {"a.png", 0, "pngquant-mod", "cp " + result + " \"${2#--output=}\"", png.substr(0, png.size() - 5),
         "pngquant 压缩失败: \n结果不是完整的 PNG 文件"},
        {"a.gif", 0, "gifsicle", "cp " + result + " \"$4\"", firstHalf(gif), "GIF 压缩失败: \n结果不是完整的 GIF 文件"},
        {"a.png", 2, "cwebp", "eval last=\\${$#}; cp " + result + " \"$last\"", webp.substr(0, 30),
         "WebP 转换失败: \n结果不是完整的 WebP 文件"},
        {"a.gif", 1, "gif2webp", "eval last=\\${$#}; cp " + result + " \"$last\"", webp + "xx",
         "GIF→WebP 转换失败: \n结果不是完整的 WebP 文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        StandInTools t;
        t.set("advpng", "");
        t.set("advdef", "");
        t.set(c.tool, c.body);
        writeFile(t.dir / "result", c.result);
        // Replace puts the input at risk and Custom could leave a bad new file, so each broken
        // result is tried both ways.
        for (OutputMode mode : {OutputMode::Replace, OutputMode::Custom}) {
            TempDir tmp;
            const std::string path = tmp / c.name;
            writeFile(path, readFile(src / c.name));
            auto r = NewCompressor(t.lib(), opts(c.format, mode, tmp / "out")).Compress(path);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, c.error);
            EXPECT_TRUE(readFile(path) == readFile(src / c.name)) << "changed";
            std::vector<std::string> left{c.name};
            // The output folder is made while the work is planned, before a tool runs, so it
            // remains after the failure, but it must be empty.
            if (mode == OutputMode::Custom) left.push_back("out");
            EXPECT_EQ(listTree(tmp.path()), left);
        }
    }
}

TEST(PipelineReal, CustomFolderHoldsTheResultAndTheInputStaysUntouched) {
    TempDir tmp;
    writeJpeg(tmp / "in.jpg", 200, 150);
    const std::string original = readFile(tmp / "in.jpg");
    // Neither out nor out/deep exists yet, so both levels have to be created for this run.
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0, OutputMode::Custom, tmp / "out/deep")).Compress(tmp / "in.jpg");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, tmp / "out/deep/in.jpg");
    EXPECT_TRUE(IsCompressed(*r));
    EXPECT_EQ(readFile(tmp / "in.jpg"), original);
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"in.jpg", "out", "out/deep", "out/deep/in.jpg"}));
}

TEST(PipelineReal, RelativeNameStartingWithDashIsNotASwitch) {
    TempDir tmp;
    writeJpeg(tmp / "-quality.jpg", 64, 48);
    char cwd[4096];
    // The working folder belongs to the whole process, so it is saved here and restored right
    // after Compress, before the checks on the result. An ASSERT that failed first would leave
    // later tests in a folder that is about to be removed.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress("-quality.jpg");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(r) << r.error().text;
    // The path comes back as it was given, still relative, so the next check needs the full path:
    // the working folder has been restored by then.
    EXPECT_EQ(*r, "-quality.jpg");
    EXPECT_TRUE(IsCompressed(tmp / "-quality.jpg"));
}

TEST(PipelineReal, RunAsRootKeepsTheOwnerOfAPrivatePhoto) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    TempDir tmp;
    writePng(tmp / "private.png", 100, 80, false);
    // Replacing puts a file written by root where the user's was. Unless owner, group and mode are
    // carried over, the user would lose access to a private photo; all three are compared below.
    ASSERT_EQ(::chown((tmp / "private.png").c_str(), 65534, 65534), 0);
    ::chmod((tmp / "private.png").c_str(), 0600);
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(tmp / "private.png");
    ASSERT_TRUE(r) << r.error().text;
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "private.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PipelineStandIn, ExactArgumentLists) {
    StandInTools t;
    // Each stand-in copies its input to where it was told to write.
    t.set("cjpeg-mod", "eval last=\\${$#}; cat \"$last\"");
    // pngquant-mod gets the input as its first argument and --output=PATH as its second;
    // ${2#--output=} strips the prefix and leaves the path.
    t.set("pngquant-mod", "out=${2#--output=}; cp \"$1\" \"$out\"");
    t.set("advpng", "");
    t.set("advdef", "");
    // For gifsicle the result is the fourth argument and the input the fifth. A change in the
    // table's argument order breaks this copy before the lists are even compared.
    t.set("gifsicle", "cp \"$5\" \"$4\"");
    // The WebP ones write a WebP.
    writeFile(t.dir / "whole.webp", kWholeWebp);
    t.set("cwebp", "eval last=\\${$#}; cp \"$(dirname \"$0\")/whole.webp\" \"$last\"");
    t.set("gif2webp", "eval last=\\${$#}; cp \"$(dirname \"$0\")/whole.webp\" \"$last\"");
    TempDir tmp;
    writeFile(tmp / "a.jpg", jpegHolding("image a.jpg"));
    writeFile(tmp / "a.png", pngHolding("image a.png"));
    writeFile(tmp / "a.gif", gifHolding("image a.gif"));

    CompressOptions o = DefaultOptions();
    // tableLines below is given the same options, so the comparison also shows that this quality
    // reaches the command line.
    o.JpegQuality = 67;
    ASSERT_TRUE(NewCompressor(t.lib(), o).Compress(tmp / "a.jpg"));
    ASSERT_TRUE(NewCompressor(t.lib(), o).Compress(tmp / "a.png"));
    ASSERT_TRUE(NewCompressor(t.lib(), o).Compress(tmp / "a.gif"));
    // What the stand-ins were given is what the format table writes: the input
    // is the opened file, results are short names in the run's private folder.
    // (FormatTable.CommandLines pins the table's lines themselves.)
    EXPECT_EQ(withFdNamesAsN(t.calls()), tableLines(o, {".jpg", ".png", ".gif"}));

    // The log is emptied so that the next comparison sees the WebP runs alone.
    writeFile(t.log, "");
    std::string expected;
    for (int format : {1, 2}) {
        for (const char* n : {"a.jpg", "a.gif"}) {
            auto r = NewCompressor(t.lib(), opts(format)).Compress(tmp / n);
            ASSERT_TRUE(r) << r.error().text;
        }
        // Built in step with the loop above: for each format the JPEG's runs come first, then the
        // GIF's.
        expected += tableLines(opts(format), {".jpg", ".gif"});
    }
    EXPECT_EQ(withFdNamesAsN(t.calls()), expected);
}

// The output folder is made when the work is planned: a file refused before
// that leaves no folder behind.
TEST(PipelineStandIn, RefusedFileMakesNoOutputFolder) {
    // One case is refused for its content and the other for a tool that is not there. Both must be
    // found out before planning makes the folder.
    const struct {
        const char* name;
        std::string bytes;
        int format;
        const char* missingTool;
        const char* error;
    } cases[] = {
        {"a.jpg", "not a JPEG", 0, nullptr, "JPEG 压缩失败: 不是 JPEG 文件"},
        {"a.png", pngHolding("image"), 2, "cwebp", "cwebp 未找到，无法转换 WebP"},
    };
    for (const auto& c : cases) {
        StandInTools t;
        if (c.missingTool) ::unlink((t.dir / c.missingTool).c_str());
        TempDir tmp;
        writeFile(tmp / c.name, c.bytes);
        CompressOptions o = opts(c.format, OutputMode::Custom, tmp / "out");
        // The subfolder adds two more levels under out; checking that out itself is absent covers
        // them all.
        o.OutputSubfolder = "旅行/2023";
        auto r = NewCompressor(t.lib(), o).Compress(tmp / c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text, c.error);
        EXPECT_FALSE(exists(tmp / "out")) << c.name;
    }
}

TEST(PipelineStandIn, MissingOptionalAndWebpTools) {
    TempDir tmp;
    writePng(tmp / "a.png", 120, 90, false);
    writeGif(tmp / "a.gif", 40, 30, 1);
    {
        TempDir lib;
        // The list names the tools to leave out, as the cwebp case below shows by its error.
        // Without advdef and advpng a PNG must still be compressed by pngquant-mod alone.
        copyTools(lib.path(), {"advdef", "advpng"});
        auto r = NewCompressor(lib.path(), DefaultOptions()).Compress(tmp / "a.png");
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(IsCompressed(tmp / "a.png"));
    }
    {
        TempDir lib;
        // Unlike the two PNG optimisers, cwebp cannot be skipped: nothing else turns a PNG into a
        // WebP, so the run ends with an error.
        copyTools(lib.path(), {"cwebp"});
        auto r = NewCompressor(lib.path(), opts(2)).Compress(tmp / "a.png");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "cwebp 未找到，无法转换 WebP");
    }
    {
        StandInTools t;
        ::unlink((t.dir / "gif2webp").c_str());
        writeFile(t.dir / "whole.webp", kWholeWebp);
        // With gif2webp gone the GIF goes to cwebp instead. The result is argument six there,
        // counting -lossless, -z, 9, the input, -o and work, which matches the list expected
        // below.
        t.set("cwebp", "cp \"$(dirname \"$0\")/whole.webp\" \"$6\"");
        auto r = NewCompressor(t.lib(), opts(1)).Compress(tmp / "a.gif");
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(withFdNamesAsN(t.calls()), lines({"cwebp", "-lossless", "-z", "9", "/dev/fd/N", "-o", "work"}));
    }
}

TEST(PipelineStandIn, ToolFailureLeavesTheOriginalAsItWasAndNothingElse) {
    // Each error is a title, what the tool wrote to stderr, a line break and the reason. echo ends
    // its text with a line break of its own, which gives the blank line before "exit status 1";
    // with nothing on stderr only the single break remains. The gifsicle case also drops a file
    // the engine did not ask for and kills itself, so cleaning up cannot depend on the tool or on
    // the known name of the work file.
    const struct {
        const char* name;
        const char* tool;
        std::string body;
        int format;
        std::string error;
    } cases[] = {
        {"a.jpg", "cjpeg-mod", "echo partial; echo 'Not a JPEG file' >&2; exit 1", 0,
         "JPEG 压缩失败: Not a JPEG file\n\nexit status 1"},
        {"a.png", "pngquant-mod", "out=${2#--output=}; echo x > \"$out\"; echo 'too low' >&2; exit 99", 0,
         "pngquant 压缩失败: too low\n\nexit status 99"},
        {"a.gif", "gifsicle", "echo junk > \"$4\"; echo \"$4.tmp\" > \"$4.tmp\"; kill -KILL $$", 0,
         "GIF 压缩失败: \nsignal: killed"},
        {"a.png", "cwebp", "echo 'Cannot read' >&2; exit 255", 2, "WebP 转换失败: Cannot read\n\nexit status 255"},
        // A tool that claims success without writing its output has failed.
        {"a.gif", "gif2webp", "exit 0", 1, "GIF→WebP 转换失败: \nno output file written"},
        {"a.jpg", "cjpeg-mod", "exit 0", 0, "JPEG 压缩失败: \nempty output file"},
    };
    for (const auto& c : cases) {
        StandInTools t;
        t.set(c.tool, c.body);
        TempDir tmp;
        writeFile(tmp / c.name, kJpegHead + "original bytes");
        auto r = NewCompressor(t.lib(), opts(c.format)).Compress(tmp / c.name);
        ASSERT_FALSE(r) << c.tool;
        EXPECT_EQ(r.error().text, c.error);
        EXPECT_EQ(readFile(tmp / c.name), kJpegHead + "original bytes");
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{c.name}) << c.tool;
    }
}

TEST(PipelineStandIn, FailedRunIntoCustomFolderLeavesNoFileAndKeepsAnEarlierOne) {
    StandInTools t;
    t.set("cjpeg-mod", "echo partial; exit 1");
    TempDir tmp;
    writeFile(tmp / "a.jpg", kJpegHead + "original");
    writeFile(tmp / "b.jpg", kJpegHead + "original");
    ::mkdir((tmp / "out").c_str(), 0755);
    // Stands for the result of an earlier run under the name that b.jpg is about to use. The
    // failed run must neither empty nor remove it, so the output name may be touched only once a
    // whole result exists.
    writeFile(tmp / "out/b.jpg", "earlier result");
    const Compressor c = NewCompressor(t.lib(), opts(0, OutputMode::Custom, tmp / "out"));
    EXPECT_FALSE(c.Compress(tmp / "a.jpg"));
    EXPECT_FALSE(c.Compress(tmp / "b.jpg"));
    EXPECT_EQ(listTree(tmp / "out"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(readFile(tmp / "out/b.jpg"), "earlier result");
}

TEST(PipelineStandIn, SizeCheckNeverKeepsALargerResult) {
    StandInTools t;
    // Writes a result larger than its input.
    writeFile(t.dir / "larger.png", pngHolding("original png", true));
    t.set("pngquant-mod", "cp \"$(dirname \"$0\")/larger.png\" \"${2#--output=}\"");
    // In the third case the custom folder is the photo's own, so the output path is the input
    // itself, and the original must survive there as it does in Replace mode.
    const struct {
        OutputMode mode;
        bool ownFolder;
    } cases[] = {{OutputMode::Replace, false}, {OutputMode::Custom, false}, {OutputMode::Custom, true}};
    for (const auto& c : cases) {
        TempDir tmp;
        writeFile(tmp / "a.png", pngHolding("original png"));
        std::string dir = c.mode == OutputMode::Replace ? "" : (c.ownFolder ? tmp.path() : tmp / "out");
        auto r = NewCompressor(t.lib(), opts(0, c.mode, dir)).Compress(tmp / "a.png");
        ASSERT_TRUE(r) << r.error().text;
        // When the result is dropped, the path returned is the input's, even with a separate
        // custom folder, which then stays empty.
        EXPECT_EQ(*r, tmp / "a.png");
        EXPECT_EQ(readFile(tmp / "a.png"), pngHolding("original png"));
        std::vector<std::string> expected{"a.png"};
        if (c.mode == OutputMode::Custom && !c.ownFolder) expected.push_back("out");
        EXPECT_EQ(listTree(tmp.path()), expected);
    }
}

TEST(PipelineStandIn, SizeCheckCountsTheMark) {
    StandInTools t;
    // Writes the file "result" of its folder.
    t.set("gifsicle", "cp \"$(dirname \"$0\")/result\" \"$4\"");
    // Whole GIFs of 18 bytes and as many more as their comment holds.
    const std::string original = gifHolding(std::string(22, 'o'));
    const struct {
        const char* name;
        std::string content;
        std::string result;
        std::string after;
    } cases[] = {
        // Exactly as large as the original once marked: kept.
        {"same.gif", original, gifHolding(std::string(11, 'r')), gifHolding(std::string(11, 'r')) + kMark},
        // One byte larger once marked: the original stays, unmarked.
        {"grows.gif", original, gifHolding(std::string(12, 'r')), original},
        {"empty.gif", "", gifHolding("r"), gifHolding("r") + kMark},
    };
    // The empty file is the exception to the size check: its result is larger than the original's
    // 0 bytes and is still kept, since there is no image to fall back on.
    for (const auto& c : cases) {
        TempDir tmp;
        writeFile(tmp / c.name, c.content);
        writeFile(t.dir / "result", c.result);
        auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(tmp / c.name);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(*r, tmp / c.name);
        EXPECT_EQ(readFile(tmp / c.name), c.after) << c.name;
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{c.name});
    }
}

// A file of that name is the user's: whatever it holds, the photo beside it is
// compressed from its own bytes and the other file stays as it is, noted once.
TEST(PipelineReal, LeftoverBackupBesideAPhotoIsLeftAloneAndNotedOnce) {
    TempDir tmp;
    const std::string photo = tmp / "a.jpg", backup = photo + ".glimsor-backup";
    writeJpeg(photo, 160, 120);
    // The backup is 200 pixels wide and the photo 160, so the width decoded at the end tells which
    // of the two the result was made from.
    writeJpeg(backup, 200, 150, 80);
    writeFile(backup + ".part", "part");
    const std::string older = readFile(backup);
    // Both calls go through this one Compressor, the second on a photo that already bears the
    // mark; the note about the backup must not be repeated for it.
    const Compressor c = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());
    ::testing::internal::CaptureStderr();
    auto first = c.Compress(photo);
    auto second = c.Compress(photo);
    // The capture ends before the first ASSERT, because a test left early would keep stderr
    // captured for those that follow.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_TRUE(IsCompressed(photo));
    EXPECT_EQ(decode(photo).width, 160);
    EXPECT_EQ(readFile(backup), older);
    EXPECT_EQ(readFile(backup + ".part"), "part");
    EXPECT_EQ(listTree(tmp.path()),
              (std::vector<std::string>{"a.jpg", "a.jpg.glimsor-backup", "a.jpg.glimsor-backup.part"}));
    const std::string line = "[ERROR] 照片旁有 .glimsor-backup 文件, 未作改动: " + backup + "\n";
    EXPECT_TRUE(log.ends_with(line)) << log;
    // Equal first and last positions mean a single [ERROR]. The check above has shown that there
    // is at least one; with none, both searches would return npos and be equal too.
    EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << log;
}

TEST(PipelineStandIn, ResultsKeepTheInputsModificationTimeUnlessTurnedOff) {
    StandInTools t;
    shrinkingPngAndWebp(t);
    const struct {
        int format;
        OutputMode mode;
        const char* result;
    } cases[] = {
        {0, OutputMode::Replace, "a.png"},
        {2, OutputMode::Replace, "a.webp"},
        {0, OutputMode::Custom, "out/a.png"},
    };
    for (const auto& c : cases) {
        for (bool keep : {true, false}) {
            SCOPED_TRACE(std::string(c.result) + (keep ? ", kept" : ", not kept"));
            TempDir tmp;
            writeFile(tmp / "a.png", kShrinkable);
            setModifiedNs(tmp / "a.png", kOldTimeNs);
            CompressOptions o = opts(c.format, c.mode, c.mode == OutputMode::Custom ? tmp / "out" : "");
            o.KeepModifiedTime = keep;
            auto r = NewCompressor(t.lib(), o).Compress(tmp / "a.png");
            ASSERT_TRUE(r) << r.error().text;
            // An ASSERT, because the checks below read the time of *r: had the size check returned
            // the original, they would be testing the wrong file.
            ASSERT_EQ(*r, tmp / c.result);
            EXPECT_TRUE(IsCompressed(*r));
            if (keep) {
                EXPECT_EQ(modifiedNsOf(*r), kOldTimeNs);
            } else {
                // Without the option the result has the time of its own writing. An hour beyond
                // the old time is a wide margin that needs no exact clock.
                EXPECT_GT(modifiedNsOf(*r), kOldTimeNs + 1'000'000'000LL * 3600);
            }
            // An input that stays, stays as it was.
            if (*r != tmp / "a.png") {
                EXPECT_EQ(modifiedNsOf(tmp / "a.png"), kOldTimeNs);
            }
        }
    }
}

TEST(PipelineStandIn, NewFilesAdmitNoOneThatTheInputKeepsOut) {
    StandInTools t;
    shrinkingPngAndWebp(t);
    // [the input's bits, the new file's]: set-id bits never go along, and the
    // owner may always write a file of their own.
    const std::pair<mode_t, mode_t> modes[] = {{0600, 0600}, {0640, 0640}, {0754, 0754}, {0444, 0644}, {06755, 0755}};
    // Each pair follows (in & 0777) | 0200. For 0444 the owner's write bit is added, giving 0644;
    // for 06755 the mask drops the set-id bits, giving 0755.
    for (const auto& [in, out] : modes) {
        for (int format : {0, 2}) {
            SCOPED_TRACE(testing::Message() << std::oct << in << (format == 0 ? " custom folder" : " webp"));
            TempDir tmp;
            writeFile(tmp / "a.png", kShrinkable);
            ASSERT_EQ(::chmod((tmp / "a.png").c_str(), in), 0);
            // Format 0 in Replace mode would make no new file, so it is sent to a custom folder;
            // the WebP gets its new name beside the source.
            const OutputMode mode = format == 0 ? OutputMode::Custom : OutputMode::Replace;
            auto r = NewCompressor(t.lib(), opts(format, mode, format == 0 ? tmp / "out" : "")).Compress(tmp / "a.png");
            ASSERT_TRUE(r) << r.error().text;
            ASSERT_NE(*r, tmp / "a.png");
            EXPECT_EQ(modeOf(*r), out);
            // The input must keep even the bits that were not passed on, such as the set-id bits
            // of 06755.
            EXPECT_EQ(modeOf(tmp / "a.png"), in);
        }
    }
}

TEST(PipelineStandIn, APhotoWithSeveralNamesIsNeverSplitIntoCopies) {
    StandInTools t;
    shrinkingPngAndWebp(t);
    // Only replacing in place is refused: it would put a new file under b.png while a.png and
    // album/c.png went on holding the old one. A WebP or a custom folder gets a file of its own
    // and leaves the links alone.
    const struct {
        int format;
        OutputMode mode;
        bool refused;
    } cases[] = {{0, OutputMode::Replace, true}, {2, OutputMode::Replace, false}, {0, OutputMode::Custom, false}};
    for (const auto& c : cases) {
        // The trace is one number, the format in the tens and the mode in the units.
        SCOPED_TRACE(c.format * 10 + static_cast<int>(c.mode));
        TempDir tmp;
        ::mkdir((tmp / "album").c_str(), 0755);
        writeFile(tmp / "a.png", kShrinkable);
        ASSERT_EQ(::link((tmp / "a.png").c_str(), (tmp / "b.png").c_str()), 0);
        ASSERT_EQ(::link((tmp / "a.png").c_str(), (tmp / "album/c.png").c_str()), 0);
        auto r = NewCompressor(t.lib(), opts(c.format, c.mode, c.mode == OutputMode::Custom ? tmp / "out" : ""))
                     .Compress(tmp / "b.png");
        if (c.refused) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, "此文件有多个硬链接, 替换会把它们拆成各自独立的文件, 未压缩: " + (tmp / "b.png"));
            EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"a.png", "album", "album/c.png", "b.png"}));
        } else {
            ASSERT_TRUE(r) << r.error().text;
        }
        // Still one file under three names, untouched.
        EXPECT_EQ(statOf(tmp / "b.png").st_nlink, 3u);
        // The link count of b.png shows that it was not replaced, since a new file would have a
        // count of 1; the equal inode numbers show that the other two names still share one file.
        EXPECT_EQ(statOf(tmp / "a.png").st_ino, statOf(tmp / "album/c.png").st_ino);
        EXPECT_EQ(readFile(tmp / "b.png"), kShrinkable);
    }
}

TEST(Pipeline, RefusesOtherExtensionsAndNonRegularFiles) {
    TempDir tmp;
    writeFile(tmp / "A.TXT", "text");
    writeFile(tmp / "real.png", "png");
    // The link points to a regular file with a supported extension, so it is refused only if the
    // link itself is examined and not its target.
    ASSERT_EQ(::symlink((tmp / "real.png").c_str(), (tmp / "link.png").c_str()), 0);
    // Opening a pipe for reading normally waits for a writer, and none comes here. Code that
    // opened it that way before looking at its type would hang this test.
    ASSERT_EQ(::mkfifo((tmp / "pipe.jpg").c_str(), 0644), 0);
    const Compressor c = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());

    auto txt = c.Compress(tmp / "A.TXT");
    ASSERT_FALSE(txt);
    // The extension is reported in small letters, .txt for A.TXT.
    EXPECT_EQ(txt.error().text, "不支持的图片格式: .txt");
    for (const char* n : {"link.png", "pipe.jpg"}) {
        auto r = c.Compress(tmp / n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().text, "不是普通文件: " + (tmp / n));
    }
    struct stat st {};
    // lstat describes the link itself; stat would follow it to real.png and could not show that
    // the link is still there.
    ASSERT_EQ(::lstat((tmp / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"A.TXT", "link.png", "pipe.jpg", "real.png"}));
}

// EXPECT_EXIT runs the block in a process of its own, so the interrupt does not reach the other
// tests. Checks made in there would not be reported by the parent, so the outcome travels as the
// exit status, 0 only if Compress failed, the original is intact and nothing lies beside it.
TEST(PipelineDeathTest, InterruptStopsTheToolLeavesTheOriginalAndCleansUp) {
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                StandInTools t;
                // Leaves a partial work file and a tool temporary file, then hangs.
                t.set("pngquant-mod", "out=${2#--output=}; echo part > \"$out\"; echo t > \"$out.tmp\"; sleep 30");
                TempDir tmp;
                writeFile(tmp / "a.png", "original");
                std::thread stopper([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    requestInterrupt(SIGINT);
                });
                auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(tmp / "a.png");
                stopper.join();
                ok = !r && readFile(tmp / "a.png") == "original" &&
                     listTree(tmp.path()) == std::vector<std::string>{"a.png"};
            }  // the temporary folders go before the exit
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
