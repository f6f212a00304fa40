// Undo in the window, with the real tools: originals put back byte for byte
// with their times, refused after any edit, copies where the file system has
// no hard links (a FAT image through FUSE), nothing left behind when the
// window closes or after a killed window, and the comparison's pictures
// served by row id only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/app.hpp"
#include "platform/folder_mark.hpp"
#include "desktop/session_images.hpp"
#include "engine/kept_originals.hpp"
#include "engine/trailer.hpp"
#include "engine/undo_sessions.hpp"
#include "platform/files.hpp"
#include "platform/private_folder.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"
#include "app_settings.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// Every App of these tests keeps its record of undo folders in a state folder
// of the tests' own, and so does every command line they start.
struct OwnStateFolder : ::testing::Environment {
    TempDir dir;
    void SetUp() override { ::setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
};
[[maybe_unused]] const auto* const kOwnStateFolder = ::testing::AddGlobalTestEnvironment(new OwnStateFolder);

std::string stateFolder() { return std::string(std::getenv("XDG_STATE_HOME")) + "/glimsor"; }

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Names in `dir` that start with the undo folder's prefix.
std::vector<std::string> undoFolders(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with(kUndoFolderPrefix)) found.push_back(e.path().string());
    return found;
}

// Sets a file's times to a fixed moment in the past, so that "its times" are
// told apart from the time of the test.
void ageFile(const std::string& path) {
    const timespec times[2] = {{1'600'000'000, 123'000'000}, {1'600'000'000, 456'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The photos of one folder, compressed through App and put back again.
void expectRoundTrip(App& app, const std::string& dir, bool linked) {
    const std::vector<std::string> names = {"photo.jpg", "shot.png", "anim.gif"};
    writeJpeg(dir + "/photo.jpg", 320, 240, 95);
    writePng(dir + "/shot.png", 200, 150, false);
    writeGif(dir + "/anim.gif", 120, 90, 3);
    std::map<std::string, std::string> bytes;
    std::map<std::string, struct stat> before;
    for (const auto& n : names) {
        ageFile(dir + "/" + n);
        bytes[n] = readFile(dir + "/" + n);
        before[n] = statOf(dir + "/" + n);
    }
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        auto r = app.CompressFile(dir + "/" + n, settings());
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->Undo, "available");
        EXPECT_NE(readFile(dir + "/" + n), bytes[n]);
        EXPECT_EQ(statOf(dir + "/" + n).st_mtim.tv_sec, before[n].st_mtim.tv_sec);  // the result keeps its date
    }
    // The originals wait in one private folder; linked ones are the very same files.
    const auto folders = undoFolders(dir);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(statOf(folders[0]).st_mode & 07777, 0700u);
    std::set<ino_t> kept;
    for (const auto& e : std::filesystem::directory_iterator(folders[0]))
        if (e.path().filename() != kFolderMarkName) kept.insert(statOf(e.path()).st_ino);
    EXPECT_EQ(kept.size(), names.size());
    if (linked) {
        for (const auto& n : names) EXPECT_TRUE(kept.count(before[n].st_ino)) << n;
    }

    ASSERT_TRUE(app.RevertFile(dir + "/photo.jpg"));
    auto all = app.RevertAll();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 2);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        const std::string p = dir + "/" + n;
        EXPECT_EQ(readFile(p), bytes[n]);
        const struct stat now = statOf(p);
        EXPECT_EQ(now.st_mtim.tv_sec * 1'000'000'000LL + now.st_mtim.tv_nsec,
                  before[n].st_mtim.tv_sec * 1'000'000'000LL + before[n].st_mtim.tv_nsec);
        EXPECT_EQ(now.st_mode, before[n].st_mode);
        if (linked) {
            EXPECT_EQ(now.st_ino, before[n].st_ino);
        }
        // Put back once; there is nothing more to take back.
        auto again = app.RevertFile(p);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text, std::string("本次没有可还原的压缩: ") + p);
    }
    EXPECT_FALSE(app.UndoPossible());
}

// ---- putting back -------------------------------------------------------------

TEST(Undo, PutsEachOriginalBackByteForByteWithItsTimes) {
    TempDir dir;
    App app(GLIMSOR_TOOL_FOLDER);
    expectRoundTrip(app, dir.path(), /*linked=*/true);
    app.Shutdown();
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"anim.gif", "photo.jpg", "shot.png"}));
}

TEST(Undo, AReplacedPhotoCompressedAgainGoesBackToTheFirstOriginal) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 98);
    const std::string original = readFile(dir / "photo.jpg");
    App app(GLIMSOR_TOOL_FOLDER);
    Settings high = settings();
    high.jpegQuality = 90;
    ASSERT_TRUE(app.CompressFile(dir / "photo.jpg", high));
    Settings low = settings();
    low.jpegQuality = 20;
    auto second = app.CompressFile(dir / "photo.jpg", low);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second->Undo, "available");
    ASSERT_TRUE(app.RevertFile(dir / "photo.jpg"));
    EXPECT_EQ(readFile(dir / "photo.jpg"), original);
}

TEST(Undo, ResultsWrittenElsewhereAreRemovedAndTheSourceStays) {
    TempDir dir;
    writePng(dir / "tile.png", 160, 120, true);
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    const std::string png = readFile(dir / "tile.png"), jpg = readFile(dir / "photo.jpg");
    App app(GLIMSOR_TOOL_FOLDER);
    auto webp = app.CompressFile(dir / "tile.png", settings("replace", "", 2));
    auto custom = app.CompressFile(dir / "photo.jpg", settings("custom", dir / "out", 0));
    ASSERT_TRUE(webp && custom);
    EXPECT_EQ(webp->Undo, "available");
    EXPECT_EQ(custom->Undo, "available");
    EXPECT_TRUE(exists(dir / "tile.webp") && exists(dir / "out/photo.jpg"));
    auto n = app.RevertAll();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(readFile(dir / "tile.png"), png);
    EXPECT_EQ(readFile(dir / "photo.jpg"), jpg);
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"out", "photo.jpg", "tile.png"}));
}

// A HEIC photo with the original format becomes a JPEG beside it, which the
// row names; "还原" takes the JPEG away and the photo was never touched.
TEST(Undo, AHeicPhotosJpegIsRemovedAndThePhotoStays) {
    TempDir dir;
    writeFile(dir / "IMG_1.HEIC", readFile(GLIMSOR_HEIF_EXAMPLE));
    const std::string heic = readFile(dir / "IMG_1.HEIC");
    App app(GLIMSOR_TOOL_FOLDER);
    auto done = app.CompressFile(dir / "IMG_1.HEIC", settings());
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->OutputPath, dir / "IMG_1.jpg");
    // libheif's example holds two pictures and a thumbnail.
    EXPECT_EQ(done->Note, "HEIC → JPEG，只转换了主图，未转换: 另 1 张图片、1 张缩略图");
    EXPECT_EQ(done->Undo, "available");
    EXPECT_EQ(readFile(dir / "IMG_1.HEIC"), heic);
    ASSERT_TRUE(app.RevertFile(dir / "IMG_1.HEIC"));
    EXPECT_EQ(listTree(dir.path()), std::vector<std::string>{"IMG_1.HEIC"});
    EXPECT_EQ(readFile(dir / "IMG_1.HEIC"), heic);
}

// A result written elsewhere never costs a file: the user's own file at the
// output's name stays and the row fails; an earlier result of the program is
// kept as an original is, and "还原" puts it back, even after the new result
// was deleted, and after the photo was compressed into it a second time.
TEST(Undo, AnEarlierResultAtTheOutputsNameGoesBackAndTheUsersOwnFileIsNeverTaken) {
    TempDir dir;
    writeJpeg(dir / "a.jpg", 320, 240, 95);
    writeJpeg(dir / "b.jpg", 320, 240, 95);
    std::filesystem::create_directory(dir / "out");
    writeFile(dir / "out/a.jpg", "the user's own photo");
    writeFile(dir / "b.webp", "the user's own picture");
    App app(GLIMSOR_TOOL_FOLDER);
    const std::pair<std::string, Settings> refused[] = {
        {dir / "out/a.jpg", settings("custom", dir / "out")},
        {dir / "b.webp", settings("replace", "", 2)},
    };
    for (const auto& [taken, s] : refused) {
        SCOPED_TRACE(taken);
        const std::string input = taken.ends_with(".webp") ? dir / "b.jpg" : dir / "a.jpg";
        auto r = app.CompressFile(input, s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "输出位置已有同名文件 (不是本程序的压缩结果), 未覆盖: " + taken);
        EXPECT_FALSE(app.RevertFile(input));
    }
    EXPECT_EQ(readFile(dir / "out/a.jpg"), "the user's own photo");
    EXPECT_EQ(readFile(dir / "b.webp"), "the user's own picture");

    const std::string earlier = readFile(dir / "a.jpg") + std::string(kTrailer.begin(), kTrailer.end());
    struct Case {
        const char* what;
        int rounds;        // compressions into the name before "还原"
        bool deleteFirst;  // the new result is deleted before "还原"
    };
    for (const Case c : {Case{"once", 1, false}, Case{"twice", 2, false}, Case{"result deleted", 1, true}}) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "out/a.jpg", earlier);
        const ino_t earlierIno = statOf(dir / "out/a.jpg").st_ino;
        for (int i = 0; i < c.rounds; ++i) {
            Settings s = settings("custom", dir / "out");
            s.jpegQuality = 60 - 20 * i;
            auto r = app.CompressFile(dir / "a.jpg", s);
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(r->Undo, "available");
            EXPECT_NE(readFile(dir / "out/a.jpg"), earlier);
        }
        if (c.deleteFirst) std::filesystem::remove(dir / "out/a.jpg");
        ASSERT_TRUE(app.RevertFile(dir / "a.jpg"));
        EXPECT_EQ(readFile(dir / "out/a.jpg"), earlier);
        EXPECT_EQ(statOf(dir / "out/a.jpg").st_ino, earlierIno);
        EXPECT_FALSE(app.UndoPossible());
    }
    app.Shutdown();
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg", "b.webp", "out", "out/a.jpg"}));
}

// A photo changed in any way since this session wrote it is never overwritten.
TEST(Undo, RefusedWhenTheFileChangedSinceItWasWritten) {
    struct Case {
        const char* what;
        std::string (*edit)(const std::string& path);  // returns what the file then holds
    };
    const Case cases[] = {
        {"appended to",
         [](const std::string& p) {
             std::ofstream(p, std::ios::app) << "more";
             return readFile(p);
         }},
        {"rewritten, same size, times set back",
         [](const std::string& p) {
             struct stat st = statOf(p);
             std::string b = readFile(p);
             b[b.size() / 2] ^= 0x55;
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.write(b.data(), static_cast<std::streamsize>(b.size()));
             f.close();
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
             return b;
         }},
        {"replaced by another file of the same bytes",
         [](const std::string& p) {
             const std::string b = readFile(p);
             writeFile(p + ".new", b);
             std::filesystem::rename(p + ".new", p);
             return b;
         }},
        {"mark taken off",
         [](const std::string& p) {
             std::filesystem::resize_file(p, std::filesystem::file_size(p) - kTrailer.size());
             return readFile(p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string p = dir / "photo.jpg";
        writeJpeg(p, 320, 240, 95);
        App app(GLIMSOR_TOOL_FOLDER);
        ASSERT_TRUE(app.CompressFile(p, settings()));
        const std::string edited = c.edit(p);
        auto r = app.RevertFile(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "文件在压缩后已被改动, 未还原: " + p);
        EXPECT_EQ(readFile(p), edited);
    }
}

// Nothing at the photo's name any more: "还原" puts the original there. A
// result written elsewhere that was deleted has nothing left to take away.
TEST(Undo, ADeletedPhotoGetsItsOriginalBack) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    writePng(dir / "tile.png", 160, 120, true);
    const std::string jpg = readFile(dir / "photo.jpg"), png = readFile(dir / "tile.png");
    App app(GLIMSOR_TOOL_FOLDER);
    ASSERT_TRUE(app.CompressFile(dir / "photo.jpg", settings()));
    ASSERT_TRUE(app.CompressFile(dir / "tile.png", settings("replace", "", 2)));
    std::filesystem::remove(dir / "photo.jpg");
    std::filesystem::remove(dir / "tile.webp");
    auto n = app.RevertAll();
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(readFile(dir / "photo.jpg"), jpg);
    EXPECT_EQ(readFile(dir / "tile.png"), png);
    app.Shutdown();
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"photo.jpg", "tile.png"}));
}

// The same through a file system without hard links: the originals are
// copied, with their times, and copies stop at the session's budget.
TEST(Undo, CopiesOnAFileSystemWithoutHardLinks) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
        std::system("command -v fusefat >/dev/null") != 0 || std::system("command -v mkfs.fat >/dev/null") != 0)
        GTEST_SKIP() << "needs root, /dev/fuse, fusefat and mkfs.fat (dosfstools)";
    TempDir tmp;
    const std::string image = tmp / "fat.img", mnt = tmp / "mnt";
    std::filesystem::create_directory(mnt);
    ASSERT_EQ(std::system(("mkfs.fat -C '" + image + "' 8192 >/dev/null").c_str()), 0);
    // No cached attributes: a stat shows the dates fusefat holds (it re-dates a renamed file).
    ASSERT_EQ(std::system(("fusefat -o rw+,attr_timeout=0,entry_timeout=0 '" + image + "' '" + mnt + "'").c_str()), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("fusermount -u '" + at + "' 2>/dev/null || umount '" + at + "'").c_str()); }
    } unmount{mnt};
    // A link made here fails: this really is a file system without them.
    writeFile(mnt + "/probe", "x");
    ASSERT_NE(::link((mnt + "/probe").c_str(), (mnt + "/probe2").c_str()), 0);
    std::filesystem::remove(mnt + "/probe");

    {
        App app(GLIMSOR_TOOL_FOLDER);
        expectRoundTrip(app, mnt, /*linked=*/false);
        app.Shutdown();
        EXPECT_EQ(listTree(mnt), (std::vector<std::string>{"anim.gif", "photo.jpg", "shot.png"}));
    }

    // Past the budget a photo is still compressed, but says it cannot be put back.
    App app(GLIMSOR_TOOL_FOLDER);
    writeJpeg(mnt + "/a.jpg", 320, 240, 95);
    writeJpeg(mnt + "/b.jpg", 320, 240, 95);
    app.setCopyBudget(static_cast<int64_t>(std::filesystem::file_size(mnt + "/a.jpg")) + 10);
    auto a = app.CompressFile(mnt + "/a.jpg", settings());
    auto b = app.CompressFile(mnt + "/b.jpg", settings());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Undo, "available");
    EXPECT_EQ(b->Undo, "unavailable");
    auto refused = app.RevertFile(mnt + "/b.jpg");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "原图未保留, 无法还原: " + mnt + "/b.jpg");
    EXPECT_TRUE(glimsor::IsCompressed(mnt + "/b.jpg"));
    EXPECT_TRUE(app.RevertFile(mnt + "/a.jpg"));

    // A deleted photo's copy goes back by a rename, as no second name can be made here.
    const std::string original = readFile(mnt + "/a.jpg");
    ASSERT_TRUE(app.CompressFile(mnt + "/a.jpg", settings()));
    std::filesystem::remove(mnt + "/a.jpg");
    ASSERT_TRUE(app.RevertFile(mnt + "/a.jpg"));
    EXPECT_EQ(readFile(mnt + "/a.jpg"), original);

    // A WebP moved in beside its photo keeps the photo's date too.
    ageFile(mnt + "/a.jpg");
    ASSERT_TRUE(app.CompressFile(mnt + "/a.jpg", settings("replace", "", 2)));
    EXPECT_EQ(statOf(mnt + "/a.webp").st_mtim.tv_sec, statOf(mnt + "/a.jpg").st_mtim.tv_sec);
}

// A small file system that the photos nearly fill (as root: a tmpfs). Where
// the command line fits every result, so does the window: an original is kept
// only while its file system has room for it besides the next result.
TEST(Undo, OnANearlyFullDiskPhotosAreCompressedWithoutTheirWayBackAndThePageIsToldOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
    TempDir tmp;
    const std::string mnt = tmp / "small";
    std::filesystem::create_directory(mnt);
    if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + mnt + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string at;
        ~Unmount() { (void)std::system(("umount '" + at + "'").c_str()); }
    } unmount{mnt};
    const std::vector<std::string> names = {"a.jpg", "b.jpg", "c.jpg"};
    for (const auto& n : names) writeJpeg(mnt + "/" + n, 640, 480, 100);
    // What is left is room for one result at a time, not for a kept original.
    const auto space = std::filesystem::space(mnt);
    writeFile(mnt + "/filler", std::string(space.available - 96 * 1024, 'x'));

    App app(GLIMSOR_TOOL_FOLDER);
    std::vector<std::string> events;
    ShellContext ctx;
    ctx.emit = [&](const std::string& name, const nlohmann::json&) {
        if (name != kCompressStartedEvent) events.push_back(name);
    };
    app.Startup(ctx);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        auto r = app.CompressFile(mnt + "/" + n, settings());
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->Undo, "unavailable");
        EXPECT_EQ(r->UndoReason, "磁盘空间不足");
        EXPECT_TRUE(glimsor::IsCompressed(mnt + "/" + n));
    }
    EXPECT_EQ(events, std::vector<std::string>{kUndoStoppingEvent});
    EXPECT_FALSE(app.UndoPossible());
    app.Shutdown();
    EXPECT_EQ(listTree(mnt), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg", "filler"}));
}

// ---- nothing left behind --------------------------------------------------------

TEST(Undo, NothingIsLeftWhenTheWindowCloses) {
    TempDir dir;
    writeJpeg(dir / "a.jpg", 320, 240, 95);
    writePng(dir / "b.png", 200, 150, false);
    std::filesystem::create_directory(dir / "sub");
    writeJpeg(dir / "sub/c.jpg", 320, 240, 95);
    {
        App app(GLIMSOR_TOOL_FOLDER);
        for (const char* n : {"a.jpg", "b.png", "sub/c.jpg"}) ASSERT_TRUE(app.CompressFile(dir / n, settings()));
        EXPECT_TRUE(app.UndoPossible());
        EXPECT_EQ(undoFolders(dir.path()).size(), 1u);
        app.Shutdown();
        EXPECT_FALSE(app.UndoPossible());
        auto late = app.RevertFile(dir / "a.jpg");
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().text, "窗口已关闭，无法还原");
    }
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"a.jpg", "b.png", "sub", "sub/c.jpg"}));
    // Without Shutdown (a window that never opened), the App's end cleans up too.
    {
        App app(GLIMSOR_TOOL_FOLDER);
        ASSERT_TRUE(app.CompressFile(dir / "a.jpg", settings()));
    }
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"a.jpg", "b.png", "sub", "sub/c.jpg"}));
}

// "清空" forgets the rows; what the session kept stays for "全部还原".
TEST(Undo, ClearedRowsKeepTheirWayBackUntilTheWindowCloses) {
    TempDir dir;
    writeJpeg(dir / "a.jpg", 320, 240, 95);
    writePng(dir / "b.png", 200, 150, false);
    const std::string originalA = readFile(dir / "a.jpg"), originalB = readFile(dir / "b.png");
    App app(GLIMSOR_TOOL_FOLDER);
    auto a = app.CompressFile(dir / "a.jpg", settings());
    auto b = app.CompressFile(dir / "b.png", settings());
    ASSERT_TRUE(a && b);

    app.ForgetRows({a->Id, b->Id, "no such row"});
    EXPECT_FALSE(app.OpenRowPicture(a->Id, true));
    EXPECT_TRUE(app.UndoPossible());
    EXPECT_EQ(app.UndoCount(), 2);
    ASSERT_EQ(undoFolders(dir.path()).size(), 1u);
    auto all = app.RevertAll();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 2);
    EXPECT_EQ(readFile(dir / "a.jpg"), originalA);
    EXPECT_EQ(readFile(dir / "b.png"), originalB);
    EXPECT_FALSE(app.UndoPossible());
    EXPECT_EQ(app.UndoCount(), 0);
}

// A window session that compresses `names` in `dir` and is then killed.
void killedWindowCompressed(const std::string& dir, const std::vector<std::string>& names) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        App app(GLIMSOR_TOOL_FOLDER);
        bool ok = true;
        for (const auto& n : names) ok = ok && app.CompressFile(dir + "/" + n, settings());
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(answer, '1');
}

void runCommandLine(const std::string& path) {
    const std::string cmd = std::string("'") + GLIMSOR_EXECUTABLE + "' '" + path + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// After a kill, the command line leaves the originals alone; the next window
// offers them and puts them back over the results, or deletes them, as asked.
TEST(Undo, WhatAKilledWindowKeptIsOfferedByTheNextWindowAndNoRunSweepsItAway) {
    for (const bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "全部还原" : "删除");
        TempDir tmp;
        // A name the record must keep whole: a line break and a backslash in it.
        const std::string dir = tmp / "new\nline \\ 照片";
        std::filesystem::create_directory(dir);
        writeJpeg(dir + "/a.jpg", 320, 240, 95);
        writePng(dir + "/b.png", 200, 150, false);
        writeJpeg(dir + "/c.jpg", 320, 240, 95);
        const std::string a = readFile(dir + "/a.jpg"), b = readFile(dir + "/b.png");
        ASSERT_NO_FATAL_FAILURE(killedWindowCompressed(dir, {"a.jpg", "b.png"}));
        ASSERT_EQ(undoFolders(dir).size(), 1u);
        ASSERT_NO_FATAL_FAILURE(runCommandLine(dir + "/c.jpg"));
        ASSERT_EQ(undoFolders(dir).size(), 1u);
        // The photo is gone meanwhile: its original goes back all the same.
        std::filesystem::remove(dir + "/b.png");

        {
            App live(GLIMSOR_TOOL_FOLDER);
            ASSERT_TRUE(live.CompressFile(dir + "/c.jpg", settings()));
            App next(GLIMSOR_TOOL_FOLDER);
            EXPECT_EQ(next.LeftOriginals(), 2) << "a running window's originals are not offered";
            if (restore) {
                auto back = next.RestoreLeftOriginals();
                ASSERT_TRUE(back);
                EXPECT_EQ(*back, 2);
                EXPECT_EQ(readFile(dir + "/a.jpg"), a);
                EXPECT_EQ(readFile(dir + "/b.png"), b);
            } else {
                next.DiscardLeftOriginals();
                EXPECT_TRUE(glimsor::IsCompressed(dir + "/a.jpg"));
                EXPECT_FALSE(exists(dir + "/b.png"));
            }
            EXPECT_EQ(next.LeftOriginals(), 0);
            EXPECT_EQ(undoFolders(dir).size(), 1u);  // the live window's
        }
        EXPECT_EQ(undoFolders(dir).size(), 0u);
        EXPECT_TRUE(std::filesystem::is_empty(stateFolder()));
    }
}

// Where the originals are kept away from their photos (a folder that a cloud
// service syncs), the record names the photos' folder too: after a kill the
// next window puts the original back there, and the folder that kept it goes.
TEST(Undo, OriginalsKeptAwayFromTheirPhotosGoBackToThemAfterAKill) {
    TempDir tmp;
    // Names the record must keep whole: a tab and a backslash.
    const std::string photos = tmp / "photos\tof \\ 今天", away = tmp / "away";
    std::filesystem::create_directory(photos);
    std::filesystem::create_directory(away);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UndoSessionRecord record(stateFolder());
        auto there = openFolder(away);
        auto undo = there ? PrivateFolder::create(*there, away, kUndoFolderPrefix)
                          : Result<PrivateFolder>(std::unexpected(Error{}));
        auto kept = undo ? createEntry(undo->handle(), "a.jpg", 0600) : Result<File>(std::unexpected(Error{}));
        const bool ok = kept && writeAll(*kept, "original", 8);
        if (ok) record.add(undo->path(), photos);
        (void)!::write(ready[1], ok ? "1" : "0", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(answer, '1');

    App next(GLIMSOR_TOOL_FOLDER);
    EXPECT_EQ(next.LeftOriginals(), 1);
    auto back = next.RestoreLeftOriginals();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, 1);
    EXPECT_EQ(readFile(photos + "/a.jpg"), "original");
    EXPECT_EQ(undoFolders(away).size(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(stateFolder()));
}

// A folder that no record lists any more (a record lost) is swept as before.
TEST(Undo, AKilledWindowsFoldersThatNoRecordListsGoWithTheNextRun) {
    TempDir dir;
    writeJpeg(dir / "a.jpg", 320, 240, 95);
    writeJpeg(dir / "b.jpg", 320, 240, 95);
    ASSERT_NO_FATAL_FAILURE(killedWindowCompressed(dir.path(), {"a.jpg"}));
    ASSERT_EQ(undoFolders(dir.path()).size(), 1u);
    // The kept original under the photo's name, beside the mark.
    EXPECT_EQ(listTree(undoFolders(dir.path())[0]), (std::vector<std::string>{kFolderMarkName, "a.jpg"}));
    std::filesystem::remove_all(stateFolder());
    ASSERT_NO_FATAL_FAILURE(runCommandLine(dir / "b.jpg"));
    EXPECT_EQ(listTree(dir.path()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// ---- the comparison's pictures -----------------------------------------------

TEST(SessionImages, OnlyARowsOwnOriginalAndResultCanBeFetched) {
    TempDir dir;
    writeJpeg(dir / "photo.jpg", 320, 240, 95);
    writePng(dir / "tile.png", 160, 120, true);
    writeFile(dir / "secret.txt", "not for the page");
    const std::string jpg = readFile(dir / "photo.jpg"), png = readFile(dir / "tile.png");
    App app(GLIMSOR_TOOL_FOLDER);
    auto photo = app.CompressFile(dir / "photo.jpg", settings());
    auto tile = app.CompressFile(dir / "tile.png", settings("replace", "", 1));
    ASSERT_TRUE(photo && tile);
    ASSERT_EQ(photo->Id.size(), 32u);
    EXPECT_NE(photo->Id, tile->Id);

    auto get = [&](const std::string& path) { return serveSessionImage(app, path); };
    struct Served {
        std::string path;
        std::string type;
        std::string body;
    };
    const std::string p = "/session-image/" + photo->Id + "/", t = "/session-image/" + tile->Id + "/";
    const Served served[] = {
        {p + "original", "image/jpeg", jpg},
        {p + "result", "image/jpeg", readFile(dir / "photo.jpg")},
        {p + "result?t=1", "image/jpeg", readFile(dir / "photo.jpg")},
        {t + "original", "image/png", png},  // WebP results compare with their source
        {t + "result", "image/webp", readFile(dir / "tile.webp")},
    };
    for (const auto& s : served) {
        SCOPED_TRACE(s.path);
        auto r = get(s.path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->contentType, s.type);
        EXPECT_TRUE(r->body == s.body);
    }

    std::string upper = photo->Id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string refused[] = {
        "/session-image/",
        "/session-image/" + photo->Id,
        "/session-image/" + photo->Id + "/",
        p + "Original",
        p + "original/",
        p + "../" + tile->Id + "/original",
        p + "original/../../../secret.txt",
        "/session-image/" + upper + "/original",
        "/session-image/0123456789abcdef0123456789abcdef/original",
        "/session-image/" + dir.path() + "/secret.txt",
        "/session-image/..%2F..%2Fsecret.txt/original",
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        auto r = get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
    }
    EXPECT_FALSE(get("/index.html"));  // not a picture request: the page's files answer it

    // A result that is no picture any more is not served; nor a row put back.
    writeFile(dir / "tile.webp.new", "plain text");
    std::filesystem::rename(dir / "tile.webp.new", dir / "tile.webp");
    EXPECT_EQ(get(t + "result")->status, 404);
    ASSERT_TRUE(app.RevertFile(dir / "photo.jpg"));
    EXPECT_EQ(get(p + "original")->status, 404);
    EXPECT_EQ(get(p + "result")->status, 404);
}

// The comparison and "还原" act on the files the session wrote: a folder
// swapped for a link, or another photo linked in at the name, shows nothing
// of what the path names now, and is never written.
TEST(SessionImages, ResultsAreTheFilesTheSessionWroteNotWhatTheirPathsNameNow) {
    struct Case {
        const char* what;
        bool custom;
        // Puts someone else's picture at the result's name; `at` is the folder the row names.
        void (*swap)(const std::string& at, const std::string& decoy);
    };
    const Case cases[] = {
        {"photo's folder swapped for a link", false,
         [](const std::string& at, const std::string& decoy) {
             std::filesystem::rename(at, at + ".away");
             std::filesystem::create_directory_symlink(decoy, at);
         }},
        {"photo replaced by a hard link to another", false,
         [](const std::string& at, const std::string& decoy) {
             std::filesystem::remove(at + "/photo.jpg");
             std::filesystem::create_hard_link(decoy + "/photo.jpg", at + "/photo.jpg");
         }},
        {"output folder swapped for a link", true,
         [](const std::string& at, const std::string& decoy) {
             std::filesystem::rename(at, at + ".away");
             std::filesystem::create_directory_symlink(decoy, at);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directories(dir / "photos");
        std::filesystem::create_directories(dir / "decoy");
        writeJpeg(dir / "photos/photo.jpg", 320, 240, 95);
        writeJpeg(dir / "decoy/photo.jpg", 200, 100, 90);
        const std::string original = readFile(dir / "photos/photo.jpg"), decoy = readFile(dir / "decoy/photo.jpg");
        App app(GLIMSOR_TOOL_FOLDER);
        auto r = app.CompressFile(dir / "photos/photo.jpg", c.custom ? settings("custom", dir / "out") : settings());
        ASSERT_TRUE(r) << r.error().text;
        const std::string picture = "/session-image/" + r->Id + "/";
        ASSERT_EQ(serveSessionImage(app, picture + "result")->status, 200);

        c.swap(c.custom ? dir / "out" : dir / "photos", dir / "decoy");
        EXPECT_EQ(serveSessionImage(app, picture + "result")->status, 404);
        // The original (kept, or the untouched input) is still itself.
        auto before = serveSessionImage(app, picture + "original");
        ASSERT_EQ(before->status, 200);
        EXPECT_TRUE(before->body == original);
        auto revert = app.RevertFile(dir / "photos/photo.jpg");
        ASSERT_FALSE(revert);
        EXPECT_NE(revert.error().text.find("文件在压缩后已被改动, 未还原: "), std::string::npos) << revert.error().text;
        EXPECT_EQ(readFile(dir / "decoy/photo.jpg"), decoy);
    }
}

}  // namespace
