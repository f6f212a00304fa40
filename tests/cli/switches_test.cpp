// The command line's switches: what each one sets, and the one line that a
// switch or value that cannot be read gives.
#include <gtest/gtest.h>

#include "cli/switches.hpp"
#include "cli_test_support.hpp"
#include "engine/format_size.hpp"
#include "engine/paths.hpp"
#include "platform/system.hpp"

using namespace glimsor;
using namespace cli_test;
using testing_support::readFile;
using testing_support::writeJpeg;

// Checks the switches at two levels. The first tests call parseCommandLine directly and look at
// what it gives back: paths and options, or an error text. The Cli tests run the whole program
// through runGlimsor in the fixture's work folder and compare exit status, printed lines and the
// bytes on disk. Originals are read before a run and again after it, since most checks turn on
// their staying the same. The tests that run twice need the first run's result still in the
// folder, so their order of calls matters.
TEST(Switches, EachSetsItsOptionAndEveryOtherArgumentIsAPath) {
    // Mixes both ways to give a value, after "=" and as the next argument. A single dash does not
    // make a switch, so -x.jpg is a path. The bare "--" ends the switches and is itself dropped,
    // which is why the name after it may start with two dashes.
    auto r = parseCommandLine(
        {"a.jpg", "--format=webp-lossless", "--quality", "80", "-x.jpg", "--jobs=3", "--", "--not-a-switch.png"});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->paths, (std::vector<std::string>{"a.jpg", "-x.jpg", "--not-a-switch.png"}));
    EXPECT_EQ(r->options.Format, CompressFormat::WebpLossless);
    EXPECT_EQ(r->options.JpegQuality, 80);
    EXPECT_EQ(r->jobs, 3);
    EXPECT_EQ(r->options.OutputMode, OutputMode::Replace);

    // Without switches the options are the defaults, exactly.
    auto plain = parseCommandLine({"dir"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->options.JpegQuality, DefaultOptions().JpegQuality);
    EXPECT_EQ(plain->options.Format, CompressFormat::Original);
    // Accepted values of --jobs start at 1, so a jobs that tests false can only mean the switch
    // was not given.
    EXPECT_FALSE(plain->jobs);

    // A relative output folder names the place it names from here, once.
    auto out = parseCommandLine({"--output=results/./x", "a.jpg"});
    ASSERT_TRUE(out);
    // --output alone moves the mode from Replace to Custom; no second switch is needed.
    EXPECT_EQ(out->options.OutputMode, OutputMode::Custom);
    EXPECT_TRUE(isAbsolutePath(out->options.OutputDir)) << out->options.OutputDir;
    // The expected path is built from this process's own current folder, and cleaning drops the
    // "." so that results/./x ends as results/x below it.
    EXPECT_EQ(out->options.OutputDir, cleanPath(joinPath(currentFolder(), "results/x")));

    // Sizes: K and M in any case, with or without B; a bare number is KB.
    const struct {
        const char* arg;
        // Units are binary: 200K is 200 * 1024 = 204800 bytes and 2M is 2 << 20 = 2097152.
        int64_t bytes;
    } sizes[] = {{"--max-size=200K", 200 * 1024},
                 {"--max-size=200kb", 200 * 1024},
                 {"--max-size=2M", 2 << 20},
                 {"--max-size=1mB", 1 << 20},
                 {"--max-size=32", 32 * 1024}};
    for (const auto& c : sizes) {
        auto sized = parseCommandLine({c.arg, "a.jpg"});
        ASSERT_TRUE(sized) << c.arg;
        EXPECT_EQ(sized->options.MaxSize, c.bytes) << c.arg;
        // An upper limit given alone leaves the lower one at 0.
        EXPECT_EQ(sized->options.MinSize, 0) << c.arg;
    }
    auto range = parseCommandLine({"--min-size", "20K", "--max-size=40K", "a.jpg"});
    ASSERT_TRUE(range);
    EXPECT_EQ(range->options.MinSize, 20 * 1024);
    EXPECT_EQ(range->options.MaxSize, 40 * 1024);
    EXPECT_FALSE(hasSizeLimit(plain->options));

    // Dimensions, density and the JPEG format.
    auto fit = parseCommandLine({"--fit=1280x1280", "--allow-upscale", "--dpi", "300", "--format=jpeg", "a.png"});
    ASSERT_TRUE(fit) << fit.error().text;
    EXPECT_EQ(fit->options.Resize, ResizeMode::Fit);
    EXPECT_EQ(std::pair(fit->options.ResizeWidth, fit->options.ResizeHeight), std::pair(1280, 1280));
    EXPECT_TRUE(fit->options.AllowUpscale);
    EXPECT_EQ(fit->options.Dpi, 300);
    EXPECT_EQ(fit->options.Format, CompressFormat::Jpeg);
    // The separator may be a capital X. Fit and Exact share the same width and height fields, so
    // only Resize tells which of the two was asked for.
    auto exact = parseCommandLine({"--exact", "413X626", "a.jpg"});
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(exact->options.Resize, ResizeMode::Exact);
    EXPECT_EQ(std::pair(exact->options.ResizeWidth, exact->options.ResizeHeight), std::pair(413, 626));
    EXPECT_FALSE(exact->options.AllowUpscale);
    EXPECT_FALSE(makesNewFile(plain->options));
    EXPECT_EQ(plain->options.Resize, ResizeMode::None);

    // Help and version parse without any path, while --jobs=2 alone is refused below for lack of
    // one.
    EXPECT_TRUE(parseCommandLine({"--help"})->help);
    EXPECT_TRUE(parseCommandLine({"--version"})->version);
}

// Builds the whole line expected for a refused size, with the value quoted as typed. The upper
// bound of 1048576 counts KB after the unit is applied: 2000M is refused because it makes 2048000
// KB, though 2000 itself is in range.
std::string kBadSize(const std::string& name, const std::string& value) {
    return "选项 " + name + " 的值无效: " + value + " (应为 1 到 1048576 的整数, 单位 K、KB、M 或 MB, 不写单位即 KB)";
}

// The bounds hold for each side separately, so 20001x10 is refused for its width alone.
std::string kBadDimensions(const std::string& name, const std::string& value) {
    return "选项 " + name + " 的值无效: " + value + " (应为 宽x高, 各为 1 到 20000 的整数像素, 例如 413x626)";
}

TEST(Switches, WhatCannotBeReadIsNamedInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // Rows about a bad value also name a.jpg where a path is needed, so the complaint about a
    // missing path cannot take the place of the one under test. A switch takes the next argument
    // as its value whatever it looks like: "--exact", "a.jpg" reports a.jpg as bad dimensions,
    // while --jobs at the very end has nothing to take and asks for a value.
    const std::vector<Case> cases = {
        {{"--max-colour=3", "a.jpg"}, "未知选项: --max-colour (glimsor --help 列出全部选项)"},
        {{"--quality=0", "a.jpg"}, "选项 --quality 的值无效: 0 (应为 1 到 100 的整数)"},
        {{"--quality=8x", "a.jpg"}, "选项 --quality 的值无效: 8x (应为 1 到 100 的整数)"},
        {{"--jobs=17", "a.jpg"}, "选项 --jobs 的值无效: 17 (应为 1 到 16 的整数)"},
        {{"a.jpg", "--jobs"}, "选项 --jobs 需要一个值 (例如 --jobs=4)"},
        {{"--format=gif", "a.jpg"}, "选项 --format 的值无效: gif (应为 keep、jpeg、webp 或 webp-lossless)"},
        {{"--max-size=200G", "a.jpg"}, kBadSize("--max-size", "200G")},
        {{"--max-size=0", "a.jpg"}, kBadSize("--max-size", "0")},
        {{"--min-size=K", "a.jpg"}, kBadSize("--min-size", "K")},
        {{"--max-size=-5K", "a.jpg"}, kBadSize("--max-size", "-5K")},
        {{"--max-size=1.5M", "a.jpg"}, kBadSize("--max-size", "1.5M")},
        {{"--max-size=99999999999999999999", "a.jpg"}, kBadSize("--max-size", "99999999999999999999")},
        {{"--max-size=2000M", "a.jpg"}, kBadSize("--max-size", "2000M")},
        {{"--max-size=20K", "--min-size=40K", "a.jpg"}, "选项 --min-size 的值 40K 大于 --max-size 的值 20K"},
        {{"--help=yes"}, "选项 --help 不带值: --help=yes"},
        {{"--allow-upscale=1", "a.jpg"}, "选项 --allow-upscale 不带值: --allow-upscale=1"},
        {{"--fit=1920", "a.jpg"}, kBadDimensions("--fit", "1920")},
        {{"--fit=0x100", "a.jpg"}, kBadDimensions("--fit", "0x100")},
        {{"--exact=413x626x2", "a.jpg"}, kBadDimensions("--exact", "413x626x2")},
        {{"--exact=20001x10", "a.jpg"}, kBadDimensions("--exact", "20001x10")},
        {{"--exact=x626", "a.jpg"}, kBadDimensions("--exact", "x626")},
        {{"--fit=10x10", "--exact=10x10", "a.jpg"}, "选项 --fit 和 --exact 只能给出一个"},
        {{"--dpi=2401", "a.jpg"}, "选项 --dpi 的值无效: 2401 (应为 0 到 2400 的整数)"},
        {{"--dpi=-3", "a.jpg"}, "选项 --dpi 的值无效: -3 (应为 0 到 2400 的整数)"},
        {{"--exact", "a.jpg"}, kBadDimensions("--exact", "a.jpg")},
        {{"--output=", "a.jpg"}, "选项 --output 的值无效: 无法确定目录 \"\" 的位置"},
        {{"--jobs=2"}, "没有给出要压缩的文件或目录 (glimsor --help 查看用法)"},
        {{"--"}, "没有给出要压缩的文件或目录 (glimsor --help 查看用法)"},
    };
    for (const auto& c : cases) {
        auto r = parseCommandLine(c.args);
        // Stops at the first line that parses after all, because error() may be read only when
        // there is no result.
        ASSERT_FALSE(r) << c.line;
        EXPECT_EQ(r.error().text, c.line);
    }
}

// The photo comes before the bad switch on the command line and still stays as it was, so the
// whole line has to be read before work on any file starts. The complaint goes to standard error
// and standard output stays empty.
TEST_F(Cli, ABadSwitchTouchesNothingAndEndsWithStatusTwo) {
    writeJpeg(work / "a.jpg", 64, 48);
    const std::string before = readFile(work / "a.jpg");
    ProgramRun run = runGlimsor({"a.jpg", "--quality=101"}, tools.path(), work.path());
    EXPECT_TRUE(run.exitedWith(2));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "选项 --quality 的值无效: 101 (应为 1 到 100 的整数)\n");
    EXPECT_EQ(readFile(work / "a.jpg"), before);
    expectNothingLeftInTmp();

    ProgramRun version = runGlimsor({"--version"}, tools.path(), work.path());
    EXPECT_TRUE(version.exitedWith(0));
    EXPECT_TRUE(version.out.starts_with("glimsor ")) << version.out;
}

TEST_F(Cli, ConversionIntoAnOutputFolderKeepsTheStructureAndTheOriginals) {
    makeDir(work / "trip");
    makeDir(work / "trip/day 1");
    writeJpeg(work / "trip/day 1/a.jpg", 64, 48);
    const std::string before = readFile(work / "trip/day 1/a.jpg");
    // The relative folder "out" is taken from the program's working folder. The named folder trip
    // is kept below it, so the result is out/trip/day 1/a.webp and not out/day 1/a.webp.
    ProgramRun run = runGlimsor({"--format=webp", "--output", "out", "trip"}, tools.path(), work.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find("  压缩: a.jpg ("), std::string::npos) << run.out;
    EXPECT_EQ(readFile(work / "trip/day 1/a.jpg"), before);
    const std::string result = work / "out/trip/day 1/a.webp";
    // A WebP file is a RIFF container: four bytes "RIFF", four of length, then "WEBP" at offset 8.
    // This proves the content changed format, not just the extension.
    EXPECT_EQ(readFile(result).substr(8, 4), "WEBP");
    EXPECT_TRUE(IsCompressed(result));
    expectNothingLeftInTmp();
}

TEST_F(Cli, ASizeLimitMakesNewFilesAndASecondRunPassesOverThem) {
    makeDir(work / "photos");
    writeJpeg(work / "photos/a.jpg", 320, 240, 98);
    const std::string before = readFile(work / "photos/a.jpg");
    // Dividing by 2048 gives half the original's size in whole KB: 50000 bytes would give 24, so
    // the limit is 24K and the result a_24KB.jpg. The original must hold at least 2048 bytes, or
    // the limit would be 0, which the parser refuses.
    const std::string limit = "--max-size=" + std::to_string(before.size() / 2048) + "K";
    const std::string named = "a_" + std::to_string(before.size() / 2048) + "KB.jpg";
    ProgramRun run = runGlimsor({limit, "photos"}, tools.path(), work.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    EXPECT_NE(run.out.find(", 另存为 " + named + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(work / "photos/a.jpg"), before);
    // Read once for two uses: its size goes into the folder's expected line, and its bytes are
    // compared after the second run.
    const std::string result = readFile(work / ("photos/" + named));
    // A new file beside its original saves nothing: the folder's line says what it takes.
    EXPECT_NE(
        run.out.find("  完成 1 张, 另存为新文件共 " + FormatSize(static_cast<int64_t>(result.size())) + ", 原图保留\n"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("节省"), std::string::npos) << run.out;
    EXPECT_TRUE(IsCompressed(work / ("photos/" + named)));

    // The folder now holds the original and its result, and each is passed over for its own
    // reason, hence two different lines to look for.
    ProgramRun again = runGlimsor({limit, "photos"}, tools.path(), work.path());
    ASSERT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_NE(again.out.find("跳过: 已有按此限制生成的结果"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("跳过: 是按大小限制生成的结果, 不再处理"), std::string::npos) << again.out;
    EXPECT_EQ(readFile(work / ("photos/" + named)), result);
    // Two entries, the original and one result: the second run made no result out of the result.
    EXPECT_EQ(testing_support::listTree(work / "photos").size(), 2u);
    expectNothingLeftInTmp();
}

TEST_F(Cli, NewPixelsMakeNewFilesThatASecondRunPassesOver) {
    makeDir(work / "photos");
    testing_support::writeGif(work / "photos/anim.gif", 120, 80, 3);
    const std::string before = readFile(work / "photos/anim.gif");
    // Switches may follow the path; the second run puts them first and must still recognise the
    // same result. Going from 120x80 to 50x50 also shows that Exact does not keep the proportions.
    ProgramRun run = runGlimsor({"photos", "--exact=50x50", "--dpi=300"}, tools.path(), work.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    // The name carries 300dpi even though the same line says that no density was written into the
    // GIF.
    EXPECT_NE(run.out.find(" 50x50, 另存为 anim_50x50_300dpi.gif, GIF 和 WebP 不记录像素密度, 未写入 dpi\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(readFile(work / "photos/anim.gif"), before);
    const std::string result = readFile(work / "photos/anim_50x50_300dpi.gif");

    ProgramRun again = runGlimsor({"--exact=50x50", "--dpi=300", "photos"}, tools.path(), work.path());
    ASSERT_TRUE(again.exitedWith(0)) << again.err;
    EXPECT_NE(again.out.find("跳过: 已有按此限制生成的结果"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("跳过: 是按尺寸或像素密度限制生成的结果, 不再处理"), std::string::npos) << again.out;
    EXPECT_EQ(readFile(work / "photos/anim_50x50_300dpi.gif"), result);
    EXPECT_EQ(testing_support::listTree(work / "photos").size(), 2u);
    expectNothingLeftInTmp();
}

// The resizer and the JPEG encoder in one line, on either system.
TEST_F(Cli, AnExactSizeTurnsAPngIntoAJpegOfThosePixels) {
    testing_support::writePng(work / "shot.png", 120, 80, true);
    const std::string before = readFile(work / "shot.png");
    ProgramRun run = runGlimsor({"--exact=40x30", "--format=jpeg", "shot.png"}, tools.path(), work.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    // Without --dpi the name has only the dimensions, and the extension follows the new format.
    EXPECT_NE(run.out.find(" 40x30, 另存为 shot_40x30.jpg\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(work / "shot.png"), before);
    const std::string result = readFile(work / "shot_40x30.jpg");
    // A JPEG opens with the marker FF D8, and the next marker again starts with FF, so these three
    // bytes identify the format whatever the file is called.
    EXPECT_EQ(result.substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_TRUE(IsCompressed(work / "shot_40x30.jpg"));
    expectNothingLeftInTmp();
}
