// The command-line mode, run as the built executable on real folder trees.
#include "engine/paths.hpp"
#include "cli/cli_test_support.hpp"
#include "platform/path_rules.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace cli_test;

TEST_F(Cli, FolderTreeIsWalkedInByteOrderAndASecondRunSkipsEverything) {
    const std::string root = work / "photos";
    makeDir(root);
    makeDir(root + "/sub");
    makeDir(root + "/folder.jpg");
    writeJpeg(root + "/b.jpg", 240, 180);
    writeJpeg(root + "/Z.JPG", 200, 150);
    writePng(root + "/a.png", 160, 120, true);
    writeGif(root + "/sub/c.gif", 80, 60, 3);
    writeFile(root + "/notes.txt", "not an image");
    writeFile(root + "/marked.jpg", "already done" + kMark);
    // Windows lets only some users make links; without one the rest still counts.
    std::error_code linkError;
    std::filesystem::create_symlink(native(root + "/b.jpg"), native(root + "/link.jpg"), linkError);
    const bool linked = !linkError;
    const int64_t z = sizeOf(root + "/Z.JPG"), a = sizeOf(root + "/a.png"), b = sizeOf(root + "/b.jpg"),
                  c = sizeOf(root + "/sub/c.gif");

    ProgramRun first = runGlimsor({root}, tools.path());
    ASSERT_TRUE(first.exitedWith(0)) << first.err;
    const int64_t z2 = sizeOf(root + "/Z.JPG"), a2 = sizeOf(root + "/a.png"), b2 = sizeOf(root + "/b.jpg"),
                  c2 = sizeOf(root + "/sub/c.gif");
    const std::string expected =
        "📁 目录: " + root + "\n" + "  压缩: Z.JPG (" + FormatSize(z) + ") ... " + resultLine(z, z2) +
        "  压缩: a.png (" + FormatSize(a) + ") ... " + resultLine(a, a2) + "  压缩: b.jpg (" + FormatSize(b) +
        ") ... " + resultLine(b, b2) + "  跳过 (已压缩): marked.jpg\n" + "  压缩: c.gif (" + FormatSize(c) + ") ... " +
        resultLine(c, c2) + "  完成 4 张, 节省 " + FormatSize((z - z2) + (a - a2) + (b - b2) + (c - c2)) + "\n\n";
    EXPECT_EQ(first.out, expected);
    EXPECT_EQ(first.err, "");
    for (const char* f : {"/Z.JPG", "/a.png", "/b.jpg", "/sub/c.gif"}) EXPECT_TRUE(IsCompressed(root + f)) << f;
    std::vector<std::string> names{"Z.JPG",      "a.png",     "b.jpg", "folder.jpg",
                                   "marked.jpg", "notes.txt", "sub",   "sub/c.gif"};
    if (linked) names.insert(names.begin() + 4, "link.jpg");
    EXPECT_EQ(listTree(root), names);
    expectNothingLeftInTmp();

    ProgramRun second = runGlimsor({root + "/"}, tools.path());
    EXPECT_EQ(second.out, "📁 目录: " + root + "/\n" +
                              "  跳过 (已压缩): Z.JPG\n  跳过 (已压缩): a.png\n  跳过 (已压缩): b.jpg\n"
                              "  跳过 (已压缩): marked.jpg\n  跳过 (已压缩): c.gif\n"
                              "  完成 0 张, 节省 0 B\n\n");
}

TEST_F(Cli, FileArgumentsEachGiveOneLineAndTheRunGoesOn) {
    writeFile(work / "readme.txt", "text");
    writeFile(work / "done.png", "x" + kMark);
    writeFile(work / "empty.png", "");
    writeFile(work / "text.gif", "this is not a gif");
    writeJpeg(work / "ok.jpg", 120, 90);
    const int64_t ok = sizeOf(work / "ok.jpg");

    ProgramRun run = runGlimsor({work / "missing.jpg", work / "readme.txt", work / "done.png", work / "empty.png",
                                 work / "text.gif", work / "ok.jpg"},
                                tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    const std::string lines[] = {
        "✗ 跳过 (无法访问): " + work / "missing.jpg",
        "✗ 不支持格式: " + work / "readme.txt",
        "跳过 (已压缩): " + work / "done.png",
    };
    std::string expectedStart;
    for (const auto& l : lines) expectedStart += l + "\n";
    ASSERT_EQ(run.out.substr(0, expectedStart.size()), expectedStart);
    // The tools refuse the broken files: one failure line each, with the tool's words.
    std::string rest = run.out.substr(expectedStart.size());
    EXPECT_EQ(rest.find("压缩: empty.png (0 B) ... ✗ pngquant 压缩失败: "), 0u) << rest;
    EXPECT_NE(rest.find("压缩: text.gif (17 B) ... ✗ GIF 压缩失败: "), std::string::npos) << rest;
    EXPECT_TRUE(rest.ends_with("压缩: ok.jpg (" + FormatSize(ok) + ") ... " + resultLine(ok, sizeOf(work / "ok.jpg"))))
        << rest;
    EXPECT_EQ(readFile(work / "empty.png"), "");
    EXPECT_EQ(readFile(work / "text.gif"), "this is not a gif");
    EXPECT_EQ(listTree(work.path()),
              (std::vector<std::string>{"done.png", "empty.png", "ok.jpg", "readme.txt", "text.gif"}));
    expectNothingLeftInTmp();
}

// A file left as it is on purpose reads as skipped, with the reason, and
// neither counts among the folder's files nor makes the run fail.
TEST_F(Cli, FileLeftAsItIsReadsAsSkippedAndIsNotCounted) {
    const std::string root = work / "photos";
    makeDir(root);
    writePng(work / "still.png", 40, 30, false);
    writeFile(root + "/anim.png", animatedPng(readFile(work / "still.png"), 12));
    writeJpeg(root + "/b.jpg", 120, 90);
    const std::string animated = readFile(root + "/anim.png");
    const int64_t a = sizeOf(root + "/anim.png"), b = sizeOf(root + "/b.jpg");

    ProgramRun run = runGlimsor({root}, tools.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    const int64_t b2 = sizeOf(root + "/b.jpg");
    EXPECT_EQ(run.out, "📁 目录: " + root + "\n" + "  压缩: anim.png (" + FormatSize(a) +
                           ") ... 跳过: 动画 PNG, 保持原样 (压缩会只留下一帧): " + cleanPath(root + "/anim.png") +
                           "\n" + "  压缩: b.jpg (" + FormatSize(b) + ") ... " + resultLine(b, b2) +
                           "  完成 1 张, 节省 " + FormatSize(b - b2) + "\n\n");
    EXPECT_TRUE(readFile(root + "/anim.png") == animated);
    expectNothingLeftInTmp();
}

TEST_F(Cli, NamesWithSpacesMarkupAndALeadingDash) {
    // Windows allows no < > " in names; its own specials there instead.
    const std::vector<std::string> names = {"-x.jpg", "my photo.jpg",
                                            isPathSeparator('\\') ? "%PATH%&^'!;.jpg" : "<b>&\"'.jpg"};
    for (const auto& n : names) writeJpeg(work / n, 64, 48);
    ProgramRun run = runGlimsor(names, tools.path(), work.path());
    ASSERT_TRUE(run.exitedWith(0)) << run.err;
    for (const auto& n : names) {
        EXPECT_NE(run.out.find("压缩: " + n + " ("), std::string::npos) << run.out;
        EXPECT_TRUE(IsCompressed(work / n)) << n;
    }
    EXPECT_EQ(run.out.find("✗"), std::string::npos) << run.out;
}
