// One file through the engine, with the real tools and with stand-in tools that
// record their arguments or misbehave on purpose.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "platform/interrupt.hpp"
#include "stand_in.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

mode_t modeOf(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

TEST(PipelineReal, EachFormatInPlaceShrinksKeepsModeAndLeavesNothing) {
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
        TempDir tmp;
        const std::string path = tmp / c.name;
        c.make(path);
        ::chmod(path.c_str(), 0640);
        const auto before = readFile(path).size();

        auto r = NewCompressor(GLIMSOR_TOOLSET_DIR, DefaultOptions()).Compress(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(*r, path);
        const std::string after = readFile(path);
        EXPECT_LT(after.size(), before) << c.name;
        EXPECT_TRUE(endsWith(after, kMark)) << c.name;
        EXPECT_EQ(modeOf(path), 0640u) << c.name;
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{c.name});
    }
}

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
        auto r = NewCompressor(GLIMSOR_TOOLSET_DIR, opts(c.format)).Compress(path);
        ASSERT_TRUE(r) << c.name << " format " << c.format << ": " << r.error().text;
        EXPECT_EQ(*r, tmp / "a.webp");
        const std::string webp = readFile(*r);
        EXPECT_EQ(webp.substr(0, 4), "RIFF");
        EXPECT_EQ(webp.substr(8, 4), "WEBP");
        EXPECT_TRUE(endsWith(webp, kMark));
        EXPECT_EQ(readFile(path), original);
        EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{c.name, "a.webp"}));
    }
}

TEST(PipelineReal, CustomFolderHoldsTheResultAndTheInputStaysUntouched) {
    TempDir tmp;
    writeJpeg(tmp / "in.jpg", 200, 150);
    const std::string original = readFile(tmp / "in.jpg");
    auto r = NewCompressor(GLIMSOR_TOOLSET_DIR, opts(0, OutputMode::Custom, tmp / "out/deep")).Compress(tmp / "in.jpg");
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
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    auto r = NewCompressor(GLIMSOR_TOOLSET_DIR, DefaultOptions()).Compress("-quality.jpg");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, "-quality.jpg");
    EXPECT_TRUE(IsCompressed(tmp / "-quality.jpg"));
}

TEST(PipelineReal, RunAsRootKeepsTheOwnerOfAPrivatePhoto) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    TempDir tmp;
    writePng(tmp / "private.png", 100, 80, false);
    ASSERT_EQ(::chown((tmp / "private.png").c_str(), 65534, 65534), 0);
    ::chmod((tmp / "private.png").c_str(), 0600);
    auto r = NewCompressor(GLIMSOR_TOOLSET_DIR, DefaultOptions()).Compress(tmp / "private.png");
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
    t.set("pngquant-mod", "out=${2#--output=}; cp \"$1\" \"$out\"");
    t.set("advpng", "");
    t.set("advdef", "");
    t.set("gifsicle", "cp \"$5\" \"$4\"");
    t.set("cwebp", "eval last=\\${$#}; eval in=\\${$(($# - 2))}; cp \"$in\" \"$last\"");
    t.set("gif2webp", "eval last=\\${$#}; eval in=\\${$(($# - 2))}; cp \"$in\" \"$last\"");
    TempDir tmp;
    for (const char* n : {"a.jpg", "a.png", "a.gif"}) writeFile(tmp / n, kJpegHead + "image " + n);

    CompressOptions o = DefaultOptions();
    o.JpegQuality = 67;
    ASSERT_TRUE(NewCompressor(t.lib(), o).Compress(tmp / "a.jpg"));
    ASSERT_TRUE(NewCompressor(t.lib(), o).Compress(tmp / "a.png"));
    ASSERT_TRUE(NewCompressor(t.lib(), o).Compress(tmp / "a.gif"));
    // The input is the opened file; results are short names in the run's private folder.
    const std::string in = "/dev/fd/N";
    EXPECT_EQ(withFdNamesAsN(t.calls()), lines({"cjpeg-mod",
                                                "-optimize",
                                                "-quant-baseline",
                                                "-quality",
                                                "67",
                                                "-sample",
                                                "1x1",
                                                "-quant-table",
                                                "3",
                                                in,
                                                "pngquant-mod",
                                                in,
                                                "--output=work",
                                                "--quality=10-98",
                                                "-f",
                                                "--strip",
                                                "advpng",
                                                "-z",
                                                "-3",
                                                "work",
                                                "advdef",
                                                "-z",
                                                "-4",
                                                "work",
                                                "gifsicle",
                                                "-O5",
                                                "--lossy=30",
                                                "-o",
                                                "work",
                                                in}));

    writeFile(t.log, "");
    for (int format : {1, 2}) {
        for (const char* n : {"a.jpg", "a.gif"}) {
            auto r = NewCompressor(t.lib(), opts(format)).Compress(tmp / n);
            ASSERT_TRUE(r) << r.error().text;
        }
    }
    EXPECT_EQ(
        withFdNamesAsN(t.calls()),
        lines({"cwebp", "-lossless", "-z",   "9",        "-metadata", "icc",   in,   "-o", "work",      "gif2webp",
               "-q",    "100",       in,     "-o",       "work",      "cwebp", "-q", "80", "-metadata", "icc",
               in,      "-o",        "work", "gif2webp", "-lossy",    "-q",    "80", in,   "-o",        "work"}));
}

TEST(PipelineStandIn, MissingOptionalAndWebpTools) {
    TempDir tmp;
    writePng(tmp / "a.png", 120, 90, false);
    writeGif(tmp / "a.gif", 40, 30, 1);
    {
        TempDir lib;
        copyToolset(lib.path(), {"advdef", "advpng"});
        auto r = NewCompressor(lib.path(), DefaultOptions()).Compress(tmp / "a.png");
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(IsCompressed(tmp / "a.png"));
    }
    {
        TempDir lib;
        copyToolset(lib.path(), {"cwebp"});
        auto r = NewCompressor(lib.path(), opts(2)).Compress(tmp / "a.png");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "cwebp 未找到，无法转换 WebP");
    }
    {
        StandInTools t;
        ::unlink((t.dir / "gif2webp").c_str());
        t.set("cwebp", "echo 'RIFF....WEBP' > \"$6\"");
        auto r = NewCompressor(t.lib(), opts(1)).Compress(tmp / "a.gif");
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(withFdNamesAsN(t.calls()), lines({"cwebp", "-lossless", "-z", "9", "/dev/fd/N", "-o", "work"}));
    }
}

TEST(PipelineStandIn, ToolFailureLeavesTheOriginalAsItWasAndNothingElse) {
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
    t.set("pngquant-mod", "out=${2#--output=}; cat \"$1\" \"$1\" > \"$out\"");
    const struct {
        OutputMode mode;
        bool ownFolder;
    } cases[] = {{OutputMode::Replace, false}, {OutputMode::Custom, false}, {OutputMode::Custom, true}};
    for (const auto& c : cases) {
        TempDir tmp;
        writeFile(tmp / "a.png", "original png");
        std::string dir = c.mode == OutputMode::Replace ? "" : (c.ownFolder ? tmp.path() : tmp / "out");
        auto r = NewCompressor(t.lib(), opts(0, c.mode, dir)).Compress(tmp / "a.png");
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, tmp / "a.png");
        EXPECT_EQ(readFile(tmp / "a.png"), "original png");
        std::vector<std::string> expected{"a.png"};
        if (c.mode == OutputMode::Custom && !c.ownFolder) expected.push_back("out");
        EXPECT_EQ(listTree(tmp.path()), expected);
    }
}

TEST(PipelineStandIn, SizeCheckCountsTheMark) {
    StandInTools t;
    // Writes its input less as many bytes as the file "cut" says ("GIF89a" when that leaves nothing).
    t.set("gifsicle", "n=$(cat '" + t.dir.path() +
                          "/cut'); head -c $(( $(wc -c < \"$5\") - n )) \"$5\" > \"$4\"; "
                          "[ -s \"$4\" ] || echo GIF89a > \"$4\"");
    const std::string original = "gif bytes, forty of them, all in a row.";
    const struct {
        const char* name;
        std::string content;
        int cut;
        std::string after;
    } cases[] = {
        // Exactly as large as the original once marked: kept.
        {"same.gif", original, 11, original.substr(0, original.size() - 11) + kMark},
        // One byte larger once marked: the original stays, unmarked.
        {"grows.gif", original, 10, original},
        {"empty.gif", "", 0, "GIF89a\n" + kMark},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        writeFile(tmp / c.name, c.content);
        writeFile(t.dir / "cut", std::to_string(c.cut));
        auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(tmp / c.name);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(*r, tmp / c.name);
        EXPECT_EQ(readFile(tmp / c.name), c.after) << c.name;
        EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{c.name});
    }
}

TEST(PipelineStandIn, BackupLeftByAKilledRunIsGivenBackFirst) {
    StandInTools t;
    t.set("cjpeg-mod", "eval last=\\${$#}; tr -d x < \"$last\"");
    TempDir tmp;
    writeFile(tmp / "a.jpg", kJpegHead + "larger result of a killed run");
    writeFile(tmp / "a.jpg.glimsor-backup", kJpegHead + "original" + std::string(40, 'x'));
    writeFile(tmp / "a.jpg.glimsor-backup.part", "origi");
    auto r = NewCompressor(t.lib(), DefaultOptions()).Compress(tmp / "a.jpg");
    ASSERT_TRUE(r) << r.error().text;
    // The stand-in re-encodes what it reads: the original, not the killed run's result.
    EXPECT_EQ(readFile(tmp / "a.jpg"), kJpegHead + "original" + kMark);
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"a.jpg"});
}

TEST(Pipeline, RefusesOtherExtensionsAndNonRegularFiles) {
    TempDir tmp;
    writeFile(tmp / "A.TXT", "text");
    writeFile(tmp / "real.png", "png");
    ASSERT_EQ(::symlink((tmp / "real.png").c_str(), (tmp / "link.png").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "pipe.jpg").c_str(), 0644), 0);
    const Compressor c = NewCompressor(GLIMSOR_TOOLSET_DIR, DefaultOptions());

    auto txt = c.Compress(tmp / "A.TXT");
    ASSERT_FALSE(txt);
    EXPECT_EQ(txt.error().text, "不支持的图片格式: .txt");
    for (const char* n : {"link.png", "pipe.jpg"}) {
        auto r = c.Compress(tmp / n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().text, "不是普通文件: " + (tmp / n));
    }
    struct stat st {};
    ASSERT_EQ(::lstat((tmp / "link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"A.TXT", "link.png", "pipe.jpg", "real.png"}));
}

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
