// App without a window: settings, CompressFile with the real tools and with slow
// stand-ins (to see what runs at the same time), dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <tuple>
#include <sstream>
#include <thread>

#include "desktop/app.hpp"
#include "desktop/call_threads.hpp"
#include "desktop/settings_json.hpp"
#include "engine/compressor.hpp"
#include "engine/trailer.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"
#include "app_settings.hpp"

using namespace glimsor;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The mark as a string, so that it can be compared with and appended to file contents. It is 11
// bytes long: the 5-byte file in the last test grows to 16 with it.
const std::string kMark(kTrailer.begin(), kTrailer.end());

// The size check has to come first. Both sizes are unsigned, so for a string shorter than the
// suffix the subtraction would wrap to a huge position and compare would throw out_of_range.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- settings -------------------------------------------------------------

TEST(AppSettings, StartsFromTheDefaults) {
    // The settings tests compress nothing, so the tool folder named here does not matter to them.
    App app("lib");
    Settings s = app.GetSettings();
    EXPECT_EQ(s.outputMode, "replace");
    EXPECT_EQ(s.outputDir, "");
    EXPECT_EQ(s.format, 0);
    EXPECT_EQ(s.jpegQuality, 67);
    EXPECT_EQ(s.pngQualityMin, 10);
    EXPECT_EQ(s.pngQualityMax, 98);
    EXPECT_EQ(s.gifLossy, 30);
    EXPECT_EQ(s.threads, 4);
    EXPECT_TRUE(s.keepModifiedTime);
}

// Each row holds the five numbers sent and the five expected back. In the first, 90 and 20 come
// back as 20 and 90, gif 500 is cut to 200, 40 threads to 16, and jpeg 0 is raised to 1. In the
// last, 150 is cut to 100 and the pair 100 and 40 is then put in order.
TEST(AppSettings, SaveClampsAndOrdersThePngPair) {
    struct Case {
        const char* name;
        int jpeg, pngMin, pngMax, gif, threads;
        int wantJpeg, wantMin, wantMax, wantGif, wantThreads;
    };
    const Case cases[] = {
        {"above and swapped", 0, 90, 20, 500, 40, 1, 20, 90, 200, 16},
        {"in range", 80, 30, 70, 100, 8, 80, 30, 70, 100, 8},
        {"below every bound", -5, -1, -2, -3, 0, 1, 0, 0, 0, 1},
        {"at the bounds", 100, 0, 100, 200, 16, 100, 0, 100, 200, 16},
        {"above, then swapped", 101, 150, 40, 201, 17, 100, 40, 100, 200, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new App for each row, so that a value left by the row before cannot pass for one
        // stored by this save.
        App app("lib");
        Settings in = settings();
        in.jpegQuality = c.jpeg;
        in.pngQualityMin = c.pngMin;
        in.pngQualityMax = c.pngMax;
        in.gifLossy = c.gif;
        in.threads = c.threads;
        in.format = 7;  // stored unchecked
        app.SaveSettings(in);
        Settings out = app.GetSettings();
        EXPECT_EQ(out.jpegQuality, c.wantJpeg);
        EXPECT_EQ(out.pngQualityMin, c.wantMin);
        EXPECT_EQ(out.pngQualityMax, c.wantMax);
        EXPECT_EQ(out.gifLossy, c.wantGif);
        EXPECT_EQ(out.threads, c.wantThreads);
        EXPECT_EQ(out.format, 7);
    }
}

// The settings in force are set to custom with /out/one first. The rest checks which saves may
// change them, so the order of the steps matters: each block relies on the state the one before it
// left.
TEST(AppSettings, ReplaceKeepsTheFolderAndASettingThatCouldMisplaceResultsIsRefused) {
    App app("lib");
    ASSERT_TRUE(app.SaveSettings(settings("custom", "/out/one")));
    EXPECT_EQ(app.GetSettings().outputMode, "custom");
    EXPECT_EQ(app.GetSettings().outputDir, "/out/one");

    // A missing mode is the default; the folder sent with "replace" is not taken.
    for (const char* mode : {"replace", ""}) {
        SCOPED_TRACE(mode);
        // The save itself succeeds and only the folder sent with it is dropped. The folder chosen
        // earlier therefore survives a spell in replace mode and is there again when the user goes
        // back to custom.
        ASSERT_TRUE(app.SaveSettings(settings(mode, "/ignored")));
        EXPECT_EQ(app.GetSettings().outputMode, "replace");
        EXPECT_EQ(app.GetSettings().outputDir, "/out/one");
    }
    // Back to custom, because the loop over the refused settings expects exactly this mode and
    // folder to be still in force after each attempt.
    ASSERT_TRUE(app.SaveSettings(settings("custom", "/out/one")));

    // Builds settings that are valid but for the two limits. The folder differs from the one in
    // force, so a refused save that stored it all the same would be seen. The highest limit
    // accepted is 1048576 KB, which is 1 GiB.
    const auto limited = [&](int maxKB, int minKB) {
        Settings s = settings("custom", "/out/two");
        s.maxSizeKB = maxKB;
        s.minSizeKB = minKB;
        return s;
    };
    // The same for dimensions. With mode "none" a width and height of 0 draw no complaint, so the
    // two rows that use it reach the check of dpi.
    const auto resized = [&](const char* mode, int w, int h, int dpi = 0) {
        Settings s = settings("custom", "/out/two");
        s.resizeMode = mode;
        s.resizeWidth = w;
        s.resizeHeight = h;
        s.dpi = dpi;
        return s;
    };
    // Refused, and the settings in force stay as they are.
    const std::pair<Settings, std::string> refused[] = {
        {settings("bogus", "/out/two"), "未知的输出方式: bogus"},
        {settings("Custom", "/out/two"), "未知的输出方式: Custom"},
        {settings("custom ", "/out/two"), "未知的输出方式: custom "},
        {settings("custom", ""), "选择了自定义目录, 但没有选择输出目录"},
        {settings("custom", "relout"), "输出目录不是绝对路径: relout"},
        {settings("custom", "./out"), "输出目录不是绝对路径: ./out"},
        {limited(-1, 0), "设置项 maxSizeKB 无效: -1 (应为 0 到 1048576 的整数 KB, 0 表示不限)"},
        {limited(0, 1048577), "设置项 minSizeKB 无效: 1048577 (应为 0 到 1048576 的整数 KB, 0 表示不限)"},
        {limited(20, 40), "大小下限 40 KB 大于上限 20 KB"},
        {resized("Fit", 100, 100), "未知的尺寸方式: Fit (应为 none、fit 或 exact)"},
        {resized("fit", 0, 100), "设置项 resizeWidth 无效: 0 (应为 1 到 20000 的整数像素)"},
        {resized("exact", 413, 20001), "设置项 resizeHeight 无效: 20001 (应为 1 到 20000 的整数像素)"},
        {resized("none", 0, 0, -1), "设置项 dpi 无效: -1 (应为 0 到 2400 的整数, 0 表示不变)"},
        {resized("none", 0, 0, 2401), "设置项 dpi 无效: 2401 (应为 0 到 2400 的整数, 0 表示不变)"},
    };
    // The expected texts are compared whole, so they also fix which check answers: limits of 20
    // and 40 KB are each in range and are refused only as a pair.
    for (const auto& [s, text] : refused) {
        SCOPED_TRACE(s.outputMode + " " + s.outputDir);
        Settings changed = s;
        // A valid change sent along with the bad field. If a save stored the good fields before it
        // found the bad one, the quality would read 20 below and not 67.
        changed.jpegQuality = 20;
        auto r = app.SaveSettings(changed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, text);
        EXPECT_EQ(app.GetSettings().outputMode, "custom");
        EXPECT_EQ(app.GetSettings().outputDir, "/out/one");
        EXPECT_EQ(app.GetSettings().jpegQuality, 67);
    }
}

// buildOptions is a plain function of the settings it is given, with no App involved. It puts
// values in range by itself, so a call is covered even when its settings were not saved first.
TEST(AppSettings, BuildOptionsUsesOnlyTheSettingsSent) {
    CompressOptions o = buildOptions(settings("custom", "/out", 2));
    EXPECT_EQ(o.OutputMode, OutputMode::Custom);
    EXPECT_EQ(o.OutputDir, "/out");
    EXPECT_EQ(o.Format, CompressFormat::WebpLossy);

    // In replace mode the folder must not reach the engine, although one is sent: the expected
    // OutputDir is empty.
    Settings s = settings("replace", "/out");
    // The pair 95 and 5 has to come out as 5 and 95, and the jpeg quality of 0 as 1, the same
    // corrections SaveSettings makes.
    s.pngQualityMin = 95;
    s.pngQualityMax = 5;
    s.jpegQuality = 0;
    o = buildOptions(s);
    EXPECT_EQ(o.OutputMode, OutputMode::Replace);
    EXPECT_EQ(o.OutputDir, "");
    EXPECT_EQ(o.PngQualityMin, 5);
    EXPECT_EQ(o.PngQualityMax, 95);
    EXPECT_EQ(o.JpegQuality, 1);
    EXPECT_TRUE(o.KeepModifiedTime);

    // The time setting goes through both ways.
    s.keepModifiedTime = false;
    EXPECT_FALSE(buildOptions(s).KeepModifiedTime);
    App app("lib");
    app.SaveSettings(s);
    EXPECT_FALSE(app.GetSettings().keepModifiedTime);
    // So does the one for cloud files, off unless asked for.
    EXPECT_FALSE(buildOptions(s).IncludeCloudFiles);
    // The same settings object is changed step by step from here on, so each check also runs with
    // the fields set before it.
    s.includeCloudFiles = true;
    EXPECT_TRUE(buildOptions(s).IncludeCloudFiles);
    ASSERT_TRUE(app.SaveSettings(s));
    EXPECT_TRUE(app.GetSettings().includeCloudFiles);

    // A size limit in KB becomes bytes, and comes back as it went.
    s.maxSizeKB = 200;
    // Settings count in KB and the engine in bytes: 200 KB becomes 204800 and 20 KB becomes 20480.
    // What is saved stays in KB.
    s.minSizeKB = 20;
    EXPECT_EQ(buildOptions(s).MaxSize, 200 * 1024);
    EXPECT_EQ(buildOptions(s).MinSize, 20 * 1024);
    ASSERT_TRUE(app.SaveSettings(s));
    EXPECT_EQ(app.GetSettings().maxSizeKB, 200);
    EXPECT_EQ(app.GetSettings().minSizeKB, 20);

    // Dimensions and density go through both ways; no mode is no resize.
    EXPECT_EQ(buildOptions(s).Resize, ResizeMode::None);
    // Width, height, upscaling and dpi are all set to values other than none, so a field dropped
    // or swapped on either way shows in the tuples below.
    s.resizeMode = "exact";
    s.resizeWidth = 413;
    s.resizeHeight = 626;
    s.allowUpscale = true;
    s.dpi = 300;
    o = buildOptions(s);
    EXPECT_EQ(o.Resize, ResizeMode::Exact);
    EXPECT_EQ(std::tuple(o.ResizeWidth, o.ResizeHeight, o.AllowUpscale, o.Dpi), std::tuple(413, 626, true, 300));
    ASSERT_TRUE(app.SaveSettings(s));
    const Settings back = app.GetSettings();
    EXPECT_EQ(std::tuple(back.resizeMode, back.resizeWidth, back.resizeHeight, back.allowUpscale, back.dpi),
              std::tuple(std::string("exact"), 413, 626, true, 300));
}

// ---- CompressFile with the real tools ---------------------------------------

TEST(AppCompressFile, CompressesEachFormatAndReportsSizes) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    writePng(dir / "shot.PNG", 200, 150, false);
    writeGif(dir / "anim.gif", 120, 90, 3);
    writePng(dir / "tile.png", 160, 120, true);
    App app(GLIMSOR_TOOL_FOLDER);

    // The first three rows replace the input and expect the same path back, with the upper-case
    // .PNG left as it was. The last one asks for format 2 in a folder that does not exist yet, and
    // gets a .webp there.
    struct Case {
        std::string input;
        Settings s;
        std::string wantOutput;
    };
    const Case cases[] = {
        {dir / "photo.jpg", settings(), dir / "photo.jpg"},
        {dir / "shot.PNG", settings(), dir / "shot.PNG"},
        {dir / "anim.gif", settings(), dir / "anim.gif"},
        {dir / "tile.png", settings("custom", dir / "out", 2), dir / "out/tile.webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Measured before the call, because in replace mode the input is overwritten and its first
        // size could not be read afterwards.
        const auto before = static_cast<int64_t>(readFile(c.input).size());
        auto r = app.CompressFile(c.input, c.s);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->OutputPath, c.wantOutput);
        EXPECT_EQ(r->OriginalSize, before);
        const std::string out = readFile(r->OutputPath);
        // The reported size is that of the finished file on disk, with the mark at its end counted
        // in.
        EXPECT_EQ(r->CompressedSize, static_cast<int64_t>(out.size()));
        EXPECT_LE(r->CompressedSize, r->OriginalSize);
        // Ratio is the share saved, in percent: a file going from 1000 to 400 bytes would give 60.
        EXPECT_DOUBLE_EQ(r->Ratio, static_cast<double>(before - r->CompressedSize) / static_cast<double>(before) * 100);
        EXPECT_TRUE(endsWith(out, kMark));
        EXPECT_FALSE(exists(c.input + ".glimsor-backup"));
    }
    // A file already carrying the mark is compressed again all the same.
    auto again = app.CompressFile(dir / "photo.jpg", settings());
    // Only success is required here; a second pass over an already compressed file need not make
    // it smaller.
    ASSERT_TRUE(again) << again.error().text;
    app.Shutdown();  // which takes the originals kept for undo away
    // The whole tree is compared, so a leftover backup, work folder or undo copy anywhere under
    // the folder fails the test. The four photos and the one converted file are all that may
    // remain.
    EXPECT_EQ(listTree(dir.path()),
              (std::vector<std::string>{"anim.gif", "out", "out/tile.webp", "photo.jpg", "shot.PNG", "tile.png"}));
}

// A row made for dimensions says them, and what else was done, as the page reads it.
TEST(AppCompressFile, ALimitedRowCarriesItsDimensionsAndNote) {
    TempDir dir;
    writeGif(dir / "anim.gif", 120, 90, 3);
    App app(GLIMSOR_TOOL_FOLDER);
    // Replace mode, yet the result is a new file beside the input: format 3 turns the GIF into a
    // .jpg and the dimensions are added to its name. 40x30 has the same shape as the 120x90 input.
    Settings s = settings();
    s.format = 3;
    s.resizeMode = "exact";
    s.resizeWidth = 40;
    s.resizeHeight = 30;
    auto r = app.CompressFile(dir / "anim.gif", s);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->OutputPath, dir / "anim_40x30.jpg");
    // Checked through toJson, because the page reads these keys from the row by name, capital
    // letters included.
    const nlohmann::json row = toJson(*r);
    EXPECT_EQ(row["Width"], 40);
    EXPECT_EQ(row["Height"], 30);
    EXPECT_EQ(row["Note"], "GIF 动画只保留了第一帧");
    app.Shutdown();
}

TEST(AppCompressFile, ShowInFolderShowsARowsResultAndOnlyWhileTheRowIsThere) {
    TempDir dir;
    writePng(dir / "tile.png", 160, 120, true);
    writePng(dir / "shot.png", 160, 120, false);
    // Records what the shell was asked to show. It is declared before the App because the callback
    // holds a reference to it, so it has to live longer.
    std::vector<std::string> shown;
    ShellContext ctx;
    ctx.showInFolder = [&](const std::string& path) -> Status {
        shown.push_back(path);
        return {};
    };
    App app(GLIMSOR_TOOL_FOLDER);
    app.Startup(ctx);
    // One row whose result lies away from its input and one whose result took the input's place,
    // so that both kinds of path are looked up by Id.
    auto webp = app.CompressFile(dir / "tile.png", settings("custom", dir / "out", 2));
    auto same = app.CompressFile(dir / "shot.png", settings());
    ASSERT_TRUE(webp && same);
    ASSERT_TRUE(app.ShowInFolder(webp->Id));
    ASSERT_TRUE(app.ShowInFolder(same->Id));
    // The result, where it was written; never a path the page names.
    EXPECT_EQ(shown, (std::vector<std::string>{dir / "out/tile.webp", dir / "shot.png"}));
    // A path is not an Id, even when it is the path of a result, so the call fails and the shell
    // is not asked.
    EXPECT_FALSE(app.ShowInFolder(dir / "shot.png"));
    // Reverting takes the row away. Its Id then leads nowhere, although the file itself is still
    // there.
    ASSERT_TRUE(app.RevertFile(dir / "shot.png"));
    EXPECT_FALSE(app.ShowInFolder(same->Id));
    // Still two entries, so neither of the refused calls got as far as the shell.
    EXPECT_EQ(shown.size(), 2u);
}

TEST(AppCompressFile, FolderFilesKeepTheirStructureAndNoOutputIsWrittenTwice) {
    TempDir dir;
    // mkdir makes one level at a time, so each parent stands before its children in this list.
    for (const char* d : {"旅行", "旅行/2023", "旅行/2024", "other"}) ::mkdir((dir / d).c_str(), 0755);
    for (const char* f : {"旅行/2023/1.jpg", "旅行/2024/1.jpg", "旅行/top.jpg", "lone.jpg", "other/lone.jpg"})
        writeJpeg(dir / f, 160, 120, 95);
    const std::string root = dir / "旅行";
    const std::string out = dir / "out";
    App app(GLIMSOR_TOOL_FOLDER);

    // The chosen folder's own name is kept below the output folder, and with it the path inside.
    // The two files called 1.jpg thus end up in 2023 and 2024 and do not collide. A slash at the
    // end of the folder makes no difference, and a file without a folder goes straight into the
    // output folder.
    const struct {
        std::string path, folder, output;
    } cases[] = {
        {root + "/2023/1.jpg", root, out + "/旅行/2023/1.jpg"},
        {root + "/2024/1.jpg", root, out + "/旅行/2024/1.jpg"},
        {root + "/top.jpg", root + "/", out + "/旅行/top.jpg"},
        {dir / "lone.jpg", "", out + "/lone.jpg"},
    };
    for (const auto& c : cases) {
        auto r = app.CompressFile(c.path, settings("custom", out), c.folder);
        ASSERT_TRUE(r) << c.path << ": " << r.error().text;
        EXPECT_EQ(r->OutputPath, c.output);
    }
    // In place, the folder changes nothing.
    auto inPlace = app.CompressFile(root + "/2023/1.jpg", settings(), root);
    // The folder only shapes paths below an output folder; in replace mode the result stays at the
    // input's own path.
    ASSERT_TRUE(inPlace) << inPlace.error().text;
    EXPECT_EQ(inPlace->OutputPath, root + "/2023/1.jpg");

    // A second input for an output this window already wrote: refused, naming
    // the first, and the first one's result stays as it is.
    const std::string first = readFile(out + "/lone.jpg");
    // Sent without a folder, other/lone.jpg would land on out/lone.jpg, which the last row above
    // already wrote from another input.
    auto twice = app.CompressFile(dir / "other/lone.jpg", settings("custom", out));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text,
              "输出文件 " + out + "/lone.jpg 已是本次 " + (dir / "lone.jpg") + " 的压缩结果，未覆盖");
    EXPECT_EQ(readFile(out + "/lone.jpg"), first);
    // The same input again may write its own output again.
    EXPECT_TRUE(app.CompressFile(dir / "lone.jpg", settings("custom", out)));

    // The folder must hold the file; nothing is written otherwise.
    for (const std::string& folder : {dir / "other", root + "/2023"}) {
        // Neither folder holds top.jpg: one is a different tree, the other lies a level below the
        // file. A separate output folder is used so that its absence afterwards proves nothing was
        // made.
        auto r = app.CompressFile(root + "/top.jpg", settings("custom", dir / "elsewhere"), folder);
        ASSERT_FALSE(r) << folder;
        EXPECT_NE(r.error().text.find("不在所选目录"), std::string::npos) << r.error().text;
    }
    EXPECT_FALSE(exists(dir / "elsewhere"));
}

TEST(AppCompressFile, ADroppedFileMarkedAfterThePageLookedIsLeftAsItIs) {
    TempDir dir;
    ::mkdir((dir / "album").c_str(), 0755);
    // Another run marks these between the page's IsCompressed and the call.
    for (const char* f : {"late.jpg", "album/late.jpg", "chosen.jpg"}) {
        writeJpeg(dir / f, 320, 240, 95);
        // The mark is added after a whole JPEG, so the file looks like a finished result and can
        // still be decoded, which the chosen.jpg case needs.
        writeFile(dir / f, readFile(dir / f) + kMark);
    }
    // Read from one file and compared with all three below. That works because they were written
    // with the same size and quality, which has to give the same bytes.
    const std::string marked = readFile(dir / "late.jpg");
    const std::string out = dir / "out";
    App app(GLIMSOR_TOOL_FOLDER);

    // One dropped file on its own in replace mode, and one from a dropped folder that would go to
    // an output folder. The answer must be the same for both.
    const struct {
        std::string path, folder;
        Settings s;
    } dropped[] = {
        {dir / "late.jpg", "", settings()},
        {dir / "album/late.jpg", dir / "album", settings("custom", out)},
    };
    for (const auto& c : dropped) {
        SCOPED_TRACE(c.path);
        // The last argument says that the file was dropped. Only then does the mark stop the call,
        // which looks for it again now, whatever the page found earlier.
        auto r = app.CompressFile(c.path, c.s, c.folder, true);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(r->Marked);
        EXPECT_EQ(r->OutputPath, c.path);
        EXPECT_EQ(r->OriginalSize, static_cast<int64_t>(marked.size()));
        EXPECT_EQ(r->CompressedSize, r->OriginalSize);
        EXPECT_EQ(r->Ratio, 0);
        EXPECT_EQ(r->Undo, "none");
        // No Id and no undo: nothing was written, so there is no result to show and no original to
        // bring back.
        EXPECT_EQ(r->Id, "");
        EXPECT_EQ(readFile(c.path), marked);
    }
    EXPECT_FALSE(exists(out + "/album/late.jpg"));
    // Asked before the next call, which does compress a file and may keep an original for undo.
    EXPECT_FALSE(app.UndoPossible());

    // Without the flag (a file chosen in the dialog) it is compressed all the same.
    auto chosen = app.CompressFile(dir / "chosen.jpg", settings());
    // The same marked content as above, this time without the flag, to show that the flag and not
    // the mark alone makes the difference.
    ASSERT_TRUE(chosen) << chosen.error().text;
    EXPECT_FALSE(chosen->Marked);
    EXPECT_LT(chosen->CompressedSize, chosen->OriginalSize);
    EXPECT_NE(readFile(dir / "chosen.jpg"), marked);
    EXPECT_TRUE(endsWith(readFile(dir / "chosen.jpg"), kMark));
    EXPECT_NE(chosen->Id, "");
    // An unmarked dropped file is compressed as usual.
    writeJpeg(dir / "fresh.jpg", 320, 240, 95);
    auto fresh = app.CompressFile(dir / "fresh.jpg", settings(), "", true);
    ASSERT_TRUE(fresh) << fresh.error().text;
    EXPECT_FALSE(fresh->Marked);
    EXPECT_LT(fresh->CompressedSize, fresh->OriginalSize);
    EXPECT_TRUE(endsWith(readFile(dir / "fresh.jpg"), kMark));
}

TEST(AppCompressFile, AFileLeftAloneOnPurposeOrNotShrunkIsAnsweredAsSuch) {
    TempDir dir;
    ::mkdir((dir / "out").c_str(), 0755);
    writePng(dir / "a.png", 64, 48, false);
    // A hard link gives a.png a second name. The call is expected to skip such a file, as it skips
    // the animated PNG.
    ASSERT_EQ(::link((dir / "a.png").c_str(), (dir / "a-link.png").c_str()), 0);
    writePng(dir / "animated.png", 64, 48, false);
    writeFile(dir / "animated.png", animatedPng(readFile(dir / "animated.png"), 2));
    // A picture this small comes out of the tools no smaller, mark included.
    writePng(dir / "dot.png", 1, 1, false);
    App app(GLIMSOR_TOOL_FOLDER);

    for (const char* name : {"a.png", "animated.png"}) {
        SCOPED_TRACE(name);
        const std::string before = readFile(dir / name);
        auto r = app.CompressFile(dir / name, settings());
        ASSERT_TRUE(r) << r.error().text;
        // Skipped and Unchanged exclude each other. Skipped means the file was left alone on
        // purpose, with a Reason that names it; Unchanged means that compressing brought no gain.
        EXPECT_TRUE(r->Skipped);
        EXPECT_FALSE(r->Unchanged);
        EXPECT_NE(r->Reason.find(dir / name), std::string::npos) << r->Reason;
        EXPECT_EQ(r->OriginalSize, static_cast<int64_t>(before.size()));
        EXPECT_EQ(r->CompressedSize, r->OriginalSize);
        EXPECT_EQ(r->Undo, "none");
        EXPECT_EQ(r->Id, "");
        EXPECT_EQ(readFile(dir / name), before);
    }
    const std::string dot = readFile(dir / "dot.png");
    // In custom mode too, the answer points at the input itself. No copy goes to the output
    // folder, which was made beforehand and has to stay without dot.png.
    for (const Settings& s : {settings(), settings("custom", dir / "out")}) {
        SCOPED_TRACE(s.outputMode);
        auto r = app.CompressFile(dir / "dot.png", s);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_TRUE(r->Unchanged);
        EXPECT_FALSE(r->Skipped);
        EXPECT_EQ(r->OutputPath, dir / "dot.png");
        EXPECT_EQ(r->CompressedSize, static_cast<int64_t>(dot.size()));
        EXPECT_EQ(readFile(dir / "dot.png"), dot);
    }
    EXPECT_FALSE(exists(dir / "out/dot.png"));
    // A result that did shrink is neither.
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    auto photo = app.CompressFile(dir / "photo.jpg", settings());
    ASSERT_TRUE(photo) << photo.error().text;
    EXPECT_FALSE(photo->Skipped || photo->Unchanged);
    // The default handed to value() is true, so a row in which the key is missing fails here and
    // does not pass as false.
    EXPECT_EQ(toJson(*photo).value("Unchanged", true), false);
}

TEST(AppCompressFile, RefusesOtherExtensionsWithoutTouchingTheFile) {
    TempDir dir;
    App app(GLIMSOR_TOOL_FOLDER);
    // The extension is taken from the last dot of the file name and put in lower case: .BMP is
    // reported as .bmp and archive.tar.gz as .gz. A dot in a folder name does not count, so
    // dir.jpg/readme has no extension at all.
    const std::pair<std::string, std::string> cases[] = {
        {"picture.BMP", "不支持的文件格式: .bmp"},
        {"noext", "不支持的文件格式: "},
        {"dir.jpg/readme", "不支持的文件格式: "},
        {"archive.tar.gz", "不支持的文件格式: .gz"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        std::string path = dir / name;
        // The name with a slash needs its folder before the file can be written.
        if (name.find('/') != std::string::npos) ::mkdir((dir / "dir.jpg").c_str(), 0755);
        writeFile(path, "BM not an image");
        auto r = app.CompressFile(path, settings());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, text);
        EXPECT_EQ(readFile(path), "BM not an image");
    }
}

// Neither a near miss of "custom" nor a relative name ever replaces a photo:
// the call is refused before anything is made or touched.
TEST(AppCompressFile, RefusesSettingsAndPathsThatNameNoChosenPlace) {
    TempDir dir;
    writeJpeg(dir / "rel.jpg", 64, 64);
    const std::string before = readFile(dir / "rel.jpg");
    // Makes the temporary folder the working folder, so that rel.jpg names a real file and is
    // refused for being relative, not for being missing. The old folder is read before the
    // constructor body changes it. Since cwd is declared after dir, it is restored before dir goes
    // away.
    struct InFolder {
        std::filesystem::path was = std::filesystem::current_path();
        explicit InFolder(const std::string& p) { std::filesystem::current_path(p); }
        ~InFolder() { std::filesystem::current_path(was); }
    } cwd(dir.path());
    App app(GLIMSOR_TOOL_FOLDER);
    struct Case {
        std::string path;
        Settings s;
        std::string folder;
        std::string text;
    };
    // In the first three rows the settings are at fault, in the next two the path and in the last
    // the chosen folder. The valid parts are complete in each row, so the text shows which check
    // refused it.
    const Case cases[] = {
        {dir / "rel.jpg", settings("bogus"), "", "未知的输出方式: bogus"},
        {dir / "rel.jpg", settings("custom", ""), "", "选择了自定义目录, 但没有选择输出目录"},
        {dir / "rel.jpg", settings("custom", "relout"), "", "输出目录不是绝对路径: relout"},
        {"rel.jpg", settings(), "", "不是绝对路径: rel.jpg"},
        {"./rel.jpg", settings("custom", dir / "out"), "", "不是绝对路径: ./rel.jpg"},
        {dir / "rel.jpg", settings("custom", dir / "out"), ".", "不是绝对路径: ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = app.CompressFile(c.path, c.s, c.folder);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.text);
    }
    EXPECT_EQ(readFile(dir / "rel.jpg"), before);
    // The output folder named in two of the rows must not have been made either.
    EXPECT_EQ(listTree(dir.path()), std::vector<std::string>{"rel.jpg"});
    // RevertFile applies the same rule for paths, with the same text.
    auto revert = app.RevertFile("rel.jpg");
    ASSERT_FALSE(revert);
    EXPECT_EQ(revert.error().text, "不是绝对路径: rel.jpg");
}

TEST(AppCompressFile, HandsBackTheEngineErrorUnchanged) {
    TempDir dir;
    TempDir empty;  // no tools at all
    writeJpeg(dir / "a.jpg", 64, 64);
    // A second file of the same kind for the direct call to the engine, so that the two calls
    // share nothing. Their texts can be equal only if the error does not name the file.
    writeJpeg(dir / "b.jpg", 64, 64);
    const std::string before = readFile(dir / "a.jpg");
    App app(empty.path());
    auto r = app.CompressFile(dir / "a.jpg", settings());
    ASSERT_FALSE(r);
    // The engine called without App, with the same empty tool folder and the same options, gives
    // the text to compare with.
    auto engine = NewCompressor(empty.path(), buildOptions(settings())).Compress(dir / "b.jpg");
    ASSERT_FALSE(engine);
    EXPECT_EQ(r.error().text, engine.error().text);
    EXPECT_EQ(readFile(dir / "a.jpg"), before);
}

// ---- what runs at the same time (stand-in tools) ------------------------------

// A GIF tool that takes its time, logs when it starts and ends each file, and
// writes the smallest whole GIF.
struct SlowTools {
    TempDir dir;
    // Must stay below dir, because its initial value is built from it and members are set in the
    // order they are declared.
    std::string log = dir / "runs.log";
    // The duration is text because it is pasted into the script as the argument of sleep.
    explicit SlowTools(const char* seconds = "0.4") {
        // The log is created empty, so that events() can read it before the first tool has run.
        writeFile(log, "");
        // Arguments: -O5 --lossy=N -o WORK INPUT; the input is an opened file
        // ("/dev/fd/N"), logged under the path it was opened by.
        writeScript(dir / "gifsicle",
                    "in=$(readlink -f \"$5\")\necho \"start $in\" >> '" + log + "'\nsleep " + seconds +
                        "\nprintf 'GIF89a\\001\\000\\001\\000\\000\\000\\000;' > \"$4\"\necho \"end $in\" >> '" + log +
                        "'");
    }
    // One entry for each line of the log, in the order written. The file is read again on each
    // call, so a test can poll it while tools are running.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(log));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The most runs that were ever going at once.
    int peak() const {
        // Walks through the log adding one for a start and taking one away for an end. The lines
        // start a, start b, end a, end b give 1, 2, 1, 0 and so a peak of 2; start a, end a, start
        // b, end b give 1.
        int now = 0, most = 0;
        for (const auto& e : events()) {
            now += e.rfind("start ", 0) == 0 ? 1 : -1;
            most = std::max(most, now);
        }
        return most;
    }
    // An event that is not in the log yields the number of events, one past the last index.
    // waitFor uses this as its sign for "not yet", and in the comparisons of order a missing event
    // counts as the latest.
    size_t indexOf(const std::string& event) const {
        auto ev = events();
        return static_cast<size_t>(std::find(ev.begin(), ev.end(), event) - ev.begin());
    }
    void waitFor(const std::string& event) const {
        // Gives up after 500 rounds of 10 ms, about five seconds, without failing; the checks
        // after it then show what is missing. The tool logs resolved paths, so the event waited
        // for has to hold the path in that form.
        for (int i = 0; i < 500 && indexOf(event) == events().size(); ++i) std::this_thread::sleep_for(10ms);
    }
};

std::vector<std::string> gifFiles(const TempDir& dir, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(dir / ("g" + std::to_string(i) + ".gif"));
        writeFile(out.back(), "GIF89a-------------------------------------");
    }
    return out;
}

// Starts one thread for each path and returns the answers in the order of the paths, whatever
// order the calls end in. The app and the settings are captured by reference, which holds because
// every future is collected before the function returns; the path is copied, as the loop variable
// is gone by then.
std::vector<Result<CompressResult>> compressAll(App& app, const std::vector<std::string>& paths, const Settings& s) {
    std::vector<std::future<Result<CompressResult>>> calls;
    for (const auto& p : paths)
        calls.push_back(std::async(std::launch::async, [&, p] { return app.CompressFile(p, s); }));
    std::vector<Result<CompressResult>> out;
    for (auto& c : calls) out.push_back(c.get());
    return out;
}

// Equality and not just an upper limit: with four files waiting, two allowed runs must also be
// seen side by side. Each pass has its own tools and log, so the counts start from zero.
TEST(AppConcurrency, TheSavedThreadCountBoundsTheRunningCompressions) {
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        SlowTools tools("0.3");
        TempDir dir;
        App app(tools.dir.path());
        Settings s = settings();
        s.threads = threads;
        app.SaveSettings(s);
        s.threads = 16;  // what the page sends does not change the bound
        for (auto& r : compressAll(app, gifFiles(dir, 4), s)) ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(tools.peak(), threads);
        // Four files with a start and an end each.
        EXPECT_EQ(tools.events().size(), 8u);
    }
}

TEST(AppConcurrency, WaitingCallsStartInTheOrderTheyCameAndASaveChangesTheNumberForLaterOnes) {
    // A second for each run leaves room for the pauses of 200 ms below: the later calls have
    // joined the queue while the first tool is still busy.
    SlowTools tools("1");
    TempDir dir;
    auto files = gifFiles(dir, 4);
    App app(tools.dir.path());
    Settings one = settings();
    one.threads = 1;
    app.SaveSettings(one);

    // The futures are declared after the App. When an ASSERT leaves the test early, their
    // destructors wait for the calls to end before the App is destroyed.
    auto first = std::async(std::launch::async, [&] { return app.CompressFile(files[0], one); });
    tools.waitFor("start " + files[0]);
    auto second = std::async(std::launch::async, [&] { return app.CompressFile(files[1], one); });
    // Calls made on separate threads have no order of their own. The pause lets the second one
    // take its place in the queue before the third is made.
    std::this_thread::sleep_for(200ms);
    // Saving the same number admits nobody more.
    app.SaveSettings(one);
    auto third = std::async(std::launch::async, [&] { return app.CompressFile(files[2], one); });
    std::this_thread::sleep_for(200ms);
    auto fourth = std::async(std::launch::async, [&] { return app.CompressFile(files[3], one); });
    // The second can start only when the first is done, so from here on one run is going and two
    // calls wait. That is the moment at which raising the number to two has something to show.
    tools.waitFor("start " + files[1]);
    // A higher number lets the next in line start while the one before runs.
    Settings two = one;
    two.threads = 2;
    app.SaveSettings(two);
    for (auto* f : {&first, &second, &third, &fourth}) ASSERT_TRUE(f->get());

    // While the number was one, the second run had to wait for the first to end. Saving the same
    // number again in between must not have opened another place.
    EXPECT_GT(tools.indexOf("start " + files[1]), tools.indexOf("end " + files[0]));
    EXPECT_GT(tools.indexOf("start " + files[2]), tools.indexOf("end " + files[0]));
    // The third starts before the second ends, which is possible only through the higher number.
    // The fourth still comes after the third, so the queue keeps its order.
    EXPECT_LT(tools.indexOf("start " + files[2]), tools.indexOf("end " + files[1]));
    EXPECT_GT(tools.indexOf("start " + files[3]), tools.indexOf("start " + files[2]));
    EXPECT_EQ(tools.peak(), 2);
}

// No thread count is saved here, so the default of four applies. A peak of one must then come from
// the calls naming the same file, not from the bound.
TEST(AppConcurrency, CallsOnTheSameFilesNeverOverlap) {
    SlowTools tools("0.3");
    TempDir dir;
    ::mkdir((dir / "a").c_str(), 0755);
    ::mkdir((dir / "b").c_str(), 0755);
    ::symlink((dir / "a").c_str(), (dir / "link").c_str());
    writeFile(dir / "a/x.gif", "GIF89a-------------------------------------");
    writeFile(dir / "b/x.gif", "GIF89a-------------------------------------");
    App app(tools.dir.path());

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        Settings s;
    };
    // The second case reaches one file by its plain path, by one with dots and by a symlinked
    // folder, so comparing the path strings would not be enough. In the third the inputs differ
    // and only the output is shared.
    const Case cases[] = {
        {"one path twice", {dir / "a/x.gif", dir / "a/x.gif"}, settings()},
        {"two spellings of one file",
         {dir / "a/x.gif", dir.path() + "/b/../a/./x.gif", dir / "link/x.gif"},
         settings()},
        {"two inputs, one output", {dir / "a/x.gif", dir / "b/x.gif"}, settings("custom", dir / "out")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the peak and the number of events belong to this case
        // alone.
        writeFile(tools.log, "");
        size_t done = 0;
        for (auto& r : compressAll(app, c.paths, c.s)) {
            // Of two inputs with one output, the later one is refused.
            if (r)
                ++done;
            else
                EXPECT_NE(r.error().text.find("已是本次"), std::string::npos) << r.error().text;
        }
        // In replace mode every call must succeed, one after the other. With a shared output only
        // one may.
        EXPECT_EQ(done, c.s.outputMode == "custom" ? 1 : c.paths.size());
        EXPECT_EQ(tools.peak(), 1);
        // A start and an end for each call that succeeded, so the refused one did not run its
        // tool.
        EXPECT_EQ(tools.events().size(), 2 * done);
    }
    // Different files still run side by side.
    writeFile(tools.log, "");
    // The counterpart to the cases above: keeping calls apart goes by file, and unrelated files
    // must not wait for each other.
    for (auto& r : compressAll(app, {dir / "a/x.gif", dir / "b/x.gif"}, settings())) EXPECT_TRUE(r);
    EXPECT_EQ(tools.peak(), 2);
}

TEST(AppConcurrency, ShutdownTurnsWaitingCallsAwayAndLetsRunningOnesFinish) {
    SlowTools tools("0.5");
    TempDir dir;
    auto files = gifFiles(dir, 3);
    App app(tools.dir.path());
    Settings one = settings();
    one.threads = 1;
    // With a single place, the second call is certain to be waiting when Shutdown comes.
    app.SaveSettings(one);

    auto running = std::async(std::launch::async, [&] { return app.CompressFile(files[0], one); });
    tools.waitFor("start " + files[0]);
    auto waiting = std::async(std::launch::async, [&] { return app.CompressFile(files[1], one); });
    std::this_thread::sleep_for(100ms);
    // Returns only when the running call has finished its file. That call succeeds, while the one
    // in the queue is answered with an error and its tool does not start.
    app.Shutdown();
    // By now the running call has ended (its future is set a moment after it
    // returns); nothing of it is left behind.
    EXPECT_EQ(running.wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    auto turned = waiting.get();
    ASSERT_FALSE(turned);
    // Calls made after Shutdown are refused as well, not only those that were waiting at the time.
    EXPECT_FALSE(app.CompressFile(files[2], one));
    // One start and one end, both from the first file.
    EXPECT_EQ(tools.events().size(), 2u);
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"g0.gif", "g1.gif", "g2.gif"}));
}

TEST(AppConcurrency, StopFileEndsTheRunningToolAndLeavesEveryPhotoAsItWas) {
    // Thirty seconds is far beyond the limit of ten checked below, so the test can pass only if
    // the tool is really ended and not waited for.
    SlowTools tools("30");
    TempDir dir;
    auto files = gifFiles(dir, 3);
    const std::string original = readFile(files[0]);
    App app(tools.dir.path());
    Settings one = settings();
    one.threads = 1;
    app.SaveSettings(one);

    const auto began = std::chrono::steady_clock::now();
    auto running = std::async(std::launch::async, [&] { return app.CompressFile(files[0], one); });
    tools.waitFor("start " + files[0]);
    // This call may not have joined the queue yet when the first stop is sent, and a stop sent too
    // early has no effect on it. The loop below therefore repeats the stop until the call has
    // answered.
    auto waiting = std::async(std::launch::async, [&] { return app.CompressFile(files[1], one); });
    // A waiting one answers at once and never reaches its tool.
    for (int i = 0; i < 500 && waiting.wait_for(10ms) != std::future_status::ready; ++i) app.StopFile(files[1]);
    app.StopFile(files[0]);
    // Both answers carry the same text, so the page need not know whether the file was waiting or
    // already at its tool.
    for (auto* call : {&running, &waiting}) {
        auto r = call->get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, kCompressStopped);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    // The start of the first file is the whole log: its tool was ended before it could write its
    // end line, and the second file did not get to a tool.
    EXPECT_EQ(tools.events(), (std::vector<std::string>{"start " + files[0]}));
    for (const auto& f : files) EXPECT_EQ(readFile(f), original);
    // Nothing left beside the photos (no work folder), and a stop does not
    // outlive its call: the same file compresses again.
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"g0.gif", "g1.gif", "g2.gif"}));
    // No call was made for this file, so there is nothing to stop; the call after it must still go
    // through.
    app.StopFile(files[2]);
    // The script is replaced by one that finishes at once. The App runs whatever stands in the
    // tool folder at the time of the call, so the same App can go on.
    writeScript(tools.dir / "gifsicle", "printf 'GIF89a\\001\\000\\001\\000\\000\\000\\000;' > \"$4\"");
    auto again = app.CompressFile(files[0], one);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_LT(again->CompressedSize, again->OriginalSize);
}

// On Linux /proc/self/task holds one entry for each thread of the process, which counts threads
// whoever started them.
int threadsOfThisProcess() {
    int n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(AppConcurrency, ThousandsOfWaitingCallsHoldNoThreadStartInOrderAndACancelTurnsThemAway) {
    SlowTools tools("0.3");
    TempDir dir;
    const int count = 2000;
    auto files = gifFiles(dir, count);
    const std::string original = readFile(files[0]);
    App app(tools.dir.path());
    // Events may arrive from the threads of both running compressions, so the list is guarded.
    // After waitAll no call is left to add to it, and the checks at the end read it without the
    // lock.
    std::mutex mu;
    std::vector<std::string> started;  // as the page hears it
    ShellContext ctx;
    ctx.emit = [&](const std::string& name, const nlohmann::json& args) {
        std::lock_guard lock(mu);
        if (name == kCompressStartedEvent) started.push_back(args[0].get<std::string>());
    };
    app.Startup(ctx);
    Settings two = settings();
    two.threads = 2;
    app.SaveSettings(two);

    // As the window serves the page: answers handed back at once.
    CallThreads calls(app, [](std::function<void()> fn) { fn(); });
    // Sized in advance and not grown. Each callback writes only the slot of its own call, so no
    // lock is needed between them.
    std::vector<nlohmann::json> answers(count);
    // Counted when the App and CallThreads already exist, so that threads they start for
    // themselves are not charged to the waiting calls.
    const int before = threadsOfThisProcess();
    for (int i = 0; i < count; ++i) {
        const nlohmann::json message{{"method", "CompressFile"}, {"args", {files[i], toJson(two)}}};
        calls.serve(message.dump(), [&answers, i](const std::string& a) { answers[i] = nlohmann::json::parse(a); });
    }
    // The third file can start only after one of the first two has finished. By then all the calls
    // have been sent and nearly two thousand of them are waiting.
    tools.waitFor("start " + files[2]);
    const int waiting = threadsOfThisProcess() - before;
    RecordProperty("threads_added_while_2000_calls_wait", waiting);
    // The two running, and one that may be on its way out.
    EXPECT_LE(waiting, 3);

    // "清空" names every row, the running ones too: those run on.
    calls.serve(nlohmann::json{{"method", "CancelQueued"}, {"args", {files}}}.dump(), [](const std::string&) {});
    // Until this returns, answers may still be arriving; from here on every slot has been written.
    calls.waitAll({});

    std::vector<std::string> ran;
    // The text after the first six characters, the length of "start ", is the path.
    for (const auto& e : tools.events())
        if (e.rfind("start ", 0) == 0) ran.push_back(e.substr(6));
    // At least three, because the test waited for the third. Fewer than ten, because two runs of
    // 0.3 s at a time cannot get far before the cancel arrives.
    ASSERT_GE(ran.size(), 3u);
    ASSERT_LT(ran.size(), 10u);
    // The first ones in the order sent; two started together may reach their tools either way round.
    std::vector<std::string> first(files.begin(), files.begin() + ran.size());
    // Sorted as text, g10 comes before g2, so both lists have to be sorted the same way to be
    // compared. Equality means that the files that ran are exactly the first ones sent, with no
    // gap.
    std::sort(ran.begin(), ran.end());
    std::sort(first.begin(), first.end());
    EXPECT_EQ(ran, first);
    // The page must hear of a start for each file that ran and for none that was cancelled.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, first);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(files[i]);
        // The check above showed that the files that ran are the first ran.size() of the list, so
        // the index alone tells which answer is due.
        if (i < static_cast<int>(ran.size())) {
            EXPECT_TRUE(answers[i].contains("value"));
        } else {
            // The whole answer is compared, so a cancelled call carries the error and nothing
            // beside it.
            EXPECT_EQ(answers[i], (nlohmann::json{{"error", kCompressCancelled}}));
            EXPECT_EQ(readFile(files[i]), original);
        }
    }
    app.Shutdown();  // which takes the originals kept for undo away
    EXPECT_EQ(listTree(dir.path()).size(), static_cast<size_t>(count));
}

// ---- dialogs, drops and file questions -----------------------------------------

// Answers dialogs as the test says and records what was asked.
struct FakeWindow {
    std::vector<std::string> files;
    std::string folder;
    // While this is set, both dialogs fail with its text. It stays set until the test clears it.
    std::optional<std::string> error;
    std::vector<std::string> asked;  // titles
    OpenFilesDialog lastFiles;
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
    ShellContext::DropHandler drop;

    // The callbacks hold a pointer to this object and read its fields when they are called. A test
    // can so change the answer between two calls, but the window has to outlive the App and stay
    // where it is; the tests declare it first.
    ShellContext context() {
        ShellContext c;
        c.openFiles = [this](const OpenFilesDialog& d) -> Result<std::vector<std::string>> {
            asked.push_back(d.title);
            lastFiles = d;
            if (error) return fail(*error);
            return files;
        };
        c.chooseFolder = [this](const std::string& title) -> Result<std::string> {
            asked.push_back(title);
            if (error) return fail(*error);
            return folder;
        };
        c.emit = [this](const std::string& name, const nlohmann::json& args) { emitted.emplace_back(name, args); };
        // Keeps the handler that the App registers in Startup, so that a test can call it as the
        // window would on a drop.
        c.onFileDrop = [this](ShellContext::DropHandler h) { drop = std::move(h); };
        return c;
    }
};

TEST(AppDialogs, SelectFilesAsksForImagesAndPassesTheAnswerOn) {
    FakeWindow win;
    App app("lib");
    app.Startup(win.context());
    win.files = {"/p/a.jpg", "/p/b.PNG"};
    auto r = app.SelectFiles();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, win.files);
    EXPECT_EQ(win.lastFiles.title, "选择图片文件");
    EXPECT_EQ(win.lastFiles.filterName, "图片文件");
    EXPECT_EQ(win.lastFiles.pattern, "*.jpg;*.jpeg;*.png;*.gif;*.heic;*.heif;*.hif");

    // Cancelling is a success with an empty list and not an error, so the page has nothing to
    // report. A dialog that could not be shown, as below, is an error, and its text is passed on
    // unchanged.
    win.files.clear();  // cancelled
    r = app.SelectFiles();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());

    win.error = "portal gone";
    r = app.SelectFiles();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "portal gone");
}

TEST(AppDialogs, SelectDirectoryAnswersTheFolderOrEmpty) {
    FakeWindow win;
    App app("lib");
    app.Startup(win.context());
    win.folder = "/out";
    EXPECT_EQ(app.SelectDirectory().value(), "/out");
    win.folder.clear();
    EXPECT_EQ(app.SelectDirectory().value(), "");
    // Both calls opened the dialog with the same title; the empty answer did not make it ask
    // again.
    EXPECT_EQ(win.asked, (std::vector<std::string>{"选择输出目录", "选择输出目录"}));
}

TEST(AppDialogs, SelectDirectoryFilesWalksInByteOrderTakingRegularImagesOnly) {
    // The second folder lies outside the tree that is walked, so far.jpg could enter the list only
    // by way of a link.
    TempDir dir, outside;
    const std::string root = dir / "pics";
    for (const char* d : {"pics", "pics/sub", "pics/Sub2", "pics/sub/deeper"}) ::mkdir((dir / d).c_str(), 0755);
    // Extensions in mixed case count as images. notes.txt and noext must be left out.
    for (const char* f : {"pics/b.JPG", "pics/a.PnG", "pics/notes.txt", "pics/sub/c.gif", "pics/sub/deeper/d.jpeg",
                          "pics/Sub2/e.png", "pics/Z.gif", "pics/noext"})
        writeFile(dir / f, "x");
    ::mkdir((dir / "pics/folder.png").c_str(), 0755);  // a folder named like an image
    writeFile(outside / "far.jpg", "x");
    ::symlink(outside.path().c_str(), (dir / "pics/linked").c_str());
    // Taken by neither mode: a link to an image, a FIFO, a private work folder
    // (its mark still being written).
    ::symlink((outside / "far.jpg").c_str(), (dir / "pics/link.jpg").c_str());
    ASSERT_EQ(::mkfifo((dir / "pics/pipe.png").c_str(), 0644), 0);
    ::mkdir((dir / "pics/.glimsor-work-Ab12Cd").c_str(), 0700);
    // The marker file is there but empty, as when another process has only just made the folder.
    // That has to be enough for w.jpg to stay out of the list.
    writeFile(dir / "pics/.glimsor-work-Ab12Cd/.glimsor-folder", "");
    writeFile(dir / "pics/.glimsor-work-Ab12Cd/w.jpg", "x");
    // The user's own folders that only look like private ones are walked.
    for (const char* d : {"pics/.glimsor-undo-holiday", "pics/.glimsor-work-2023"}) {
        ::mkdir((dir / d).c_str(), 0755);
        writeFile(dir / d + "/h.jpg", "x");
    }

    FakeWindow win;
    App app("lib");
    app.Startup(win.context());
    win.folder = root;
    auto r = app.SelectDirectoryFiles();
    ASSERT_TRUE(r);
    // Two layers: the Result says whether the dialog and the walk worked, the optional inside
    // whether there is a list at all.
    ASSERT_TRUE(r->has_value());
    // Byte order puts the dot first, then capitals, then small letters: .glimsor, Sub2, Z.gif,
    // a.PnG, b.JPG, sub. Folders are sorted among the files and not before or after them.
    const std::vector<std::string> images{root + "/.glimsor-undo-holiday/h.jpg",
                                          root + "/.glimsor-work-2023/h.jpg",
                                          root + "/Sub2/e.png",
                                          root + "/Z.gif",
                                          root + "/a.PnG",
                                          root + "/b.JPG",
                                          root + "/sub/c.gif",
                                          root + "/sub/deeper/d.jpeg"};
    EXPECT_EQ((*r)->folder, root);
    EXPECT_EQ((*r)->files, images);
    EXPECT_EQ(win.asked.back(), "选择包含图片的目录");
    // A dropped folder is walked the same way, without a dialog.
    auto dropped = app.FolderImages(root);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->folder, root);
    EXPECT_EQ(dropped->files, images);
    // An image file is not a folder and a missing path is not an empty one: both are errors, not
    // empty lists.
    EXPECT_FALSE(app.FolderImages(root + "/a.PnG"));
    EXPECT_FALSE(app.FolderImages(dir / "nowhere"));
}

TEST(AppDialogs, SelectDirectoryFilesGivesNoListWhenNothingIsThere) {
    TempDir dir;
    writeFile(dir / "readme.txt", "x");
    FakeWindow win;
    App app("lib");
    app.Startup(win.context());

    // A folder without images gives the same answer as a cancelled dialog, a success without a
    // list. Only a failed dialog is an error.
    win.folder = dir.path();  // no image inside
    auto r = app.SelectDirectoryFiles();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());

    win.folder.clear();  // cancelled
    r = app.SelectDirectoryFiles();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_value());

    win.error = "no dialog";
    r = app.SelectDirectoryFiles();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "no dialog");
}

TEST(AppDrops, AFileDropBecomesOneDropFilesEvent) {
    FakeWindow win;
    App app("lib");
    app.Startup(win.context());
    // Startup must have registered the handler; calling an empty std::function would throw.
    ASSERT_TRUE(win.drop);
    // The paths need not exist and are handed on as they are, the folder among them. The position
    // of the drop does not appear in the event. The empty drop after it must raise no event.
    win.drop(10, 20, {"/a b/1.jpg", "/图片/2.png", "/dir"});
    win.drop(0, 0, {});
    ASSERT_EQ(win.emitted.size(), 1u);
    EXPECT_EQ(win.emitted[0].first, "drop-files");
    // The arguments are an array with a single element, the list of paths, hence the double
    // brackets.
    EXPECT_EQ(win.emitted[0].second, nlohmann::json::parse(R"([["/a b/1.jpg", "/图片/2.png", "/dir"]])"));
}

TEST(AppFiles, FileInfoDirectoryAndMarkQuestions) {
    TempDir dir;
    writeFile(dir / "plain.jpg", "12345");
    writeFile(dir / "marked.jpg", "12345" + kMark);
    // Ten bytes, one fewer than the mark, so there is no room for a whole mark to be read from the
    // end. The file must count as not compressed and its size must still be answered.
    writeFile(dir / "short", kMark.substr(1));
    ::symlink((dir / "marked.jpg").c_str(), (dir / "link.jpg").c_str());
    ::symlink(dir.path().c_str(), (dir / "dirlink").c_str());
    App app("lib");

    struct Case {
        std::string path;
        std::optional<int64_t> size;  // nullopt: GetFileInfo fails with `why`
        bool isDir, isCompressed;
        std::string why = "No such file or directory";
    };
    // Relative names are answered as nothing, whatever the working folder holds.
    const std::string relative = std::filesystem::relative(dir / "marked.jpg").string();
    // Links are followed: link.jpg has the 16 bytes and the mark of its target. The two questions
    // answer only yes or no, so a missing or refused path is simply false there, and GetFileInfo
    // alone tells why.
    const Case cases[] = {
        {dir / "plain.jpg", 5, false, false},
        {dir / "marked.jpg", 16, false, true},
        {dir / "link.jpg", 16, false, true},
        {dir / "short", 10, false, false},
        {dir / "missing.jpg", std::nullopt, false, false},
        {"", std::nullopt, false, false, "不是绝对路径: "},
        {relative, std::nullopt, false, false, "不是绝对路径: " + relative},
        {".", std::nullopt, false, false, "不是绝对路径: ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto info = app.GetFileInfo(c.path);
        if (c.size) {
            ASSERT_TRUE(info);
            EXPECT_EQ(info->size, *c.size);
        } else {
            ASSERT_FALSE(info);
            EXPECT_NE(info.error().text.find(c.why), std::string::npos) << info.error().text;
        }
        EXPECT_EQ(app.IsDirectory(c.path), c.isDir);
        EXPECT_EQ(app.IsCompressed(c.path), c.isCompressed);
    }
    // A link to a folder counts as a folder, so a dropped one can be treated as such.
    EXPECT_TRUE(app.IsDirectory(dir / "dirlink"));
    EXPECT_TRUE(app.IsDirectory(dir.path()));
    // Asking a folder for the mark is allowed and answers false.
    EXPECT_FALSE(app.IsCompressed(dir.path()));
}

}  // namespace
