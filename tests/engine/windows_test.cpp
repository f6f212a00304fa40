// The engine with the real tools on what is Windows' own: names in other
// scripts, another spelling of the same file, read-only and locked photos,
// names that Windows reserves for devices.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "engine/compressor.hpp"
#include "engine/failure_cause.hpp"
#include "engine/paths.hpp"
#include "engine/trailer.hpp"
#include "platform/files.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/write_refusal.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/final_path_fails.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// The trailer as a string, so that the bytes readFile returns can be checked with ends_with.
const std::string kMark(kTrailer.begin(), kTrailer.end());

// Starts from DefaultOptions, so a test states just what it changes. The format is a plain number
// here: in the cases below 0 gives a JPEG, PNG or GIF back under its own name, and 1 and 2 give a
// WebP. `dir` is filled in by the tests that ask for OutputMode::Custom.
CompressOptions opts(int format, OutputMode mode = OutputMode::Replace, std::string dir = "") {
    CompressOptions o = DefaultOptions();
    o.Format = static_cast<CompressFormat>(format);
    o.OutputMode = mode;
    o.OutputDir = std::move(dir);
    return o;
}

// Works byte by byte, so it suits ASCII spellings and not names in other scripts. The lambda takes
// unsigned char because toupper is undefined for a negative char.
std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

}  // namespace

// Each case gets a fresh folder whose own name is Chinese too, so both the folder and the file
// name pass through the engine and its tools. Format 0 must replace the photo, and the others must
// leave it and add a WebP.
TEST(WindowsEngine, EachFormatUnderANameInChineseShrinksInPlace) {
    const struct {
        const char* name;
        int format;
        // A plain function pointer is enough, since the lambdas below capture nothing and convert
        // to it.
        void (*make)(const std::string&);
        const char* result;
    } cases[] = {
        {"照片 一.jpg", 0, [](const std::string& p) { writeJpeg(p, 320, 240, 95); }, "照片 一.jpg"},
        {"截图-透明.png", 0, [](const std::string& p) { writePng(p, 200, 150, true); }, "截图-透明.png"},
        {"动图.gif", 0, [](const std::string& p) { writeGif(p, 120, 90, 4); }, "动图.gif"},
        {"照片.jpg", 2, [](const std::string& p) { writeJpeg(p, 160, 120); }, "照片.webp"},
        {"动图.gif", 1, [](const std::string& p) { writeGif(p, 80, 60, 3); }, "动图.webp"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const std::string folder = tmp / "相册";
        // The detour through u8string marks the bytes as UTF-8. From a plain std::string, Windows
        // would read them in the process's code page and could make a folder of another name.
        std::filesystem::create_directory(std::filesystem::path(std::u8string(folder.begin(), folder.end())));
        const std::string path = folder + "\\" + c.name;
        c.make(path);
        // Read before compressing, because in format 0 the result takes this file's place and the
        // old size could no longer be learned.
        const std::string original = readFile(path);
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(c.format)).Compress(path);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text;
        EXPECT_EQ(*r, cleanPath(folder + "\\" + c.result));
        const std::string after = readFile(*r);
        EXPECT_TRUE(after.ends_with(kMark)) << c.name;
        // In place, `after` is the photo's new content and must be smaller. For a conversion, size
        // is not compared: what counts is that the source still has its old bytes.
        if (c.format == 0) {
            EXPECT_LT(after.size(), original.size()) << c.name;
        } else {
            EXPECT_EQ(readFile(path), original) << c.name;
        }
        // Builds the listing that listTree should give: forward slashes, sorted, the folder ahead
        // of its contents. For 照片.jpg in format 2 that is 相册, 相册/照片.jpg, 相册/照片.webp. A temporary
        // file left behind would show up as an extra entry.
        std::vector<std::string> expected{std::string("相册/") + c.name};
        if (c.format != 0) expected.push_back(std::string("相册/") + c.result);
        std::sort(expected.begin(), expected.end());
        expected.insert(expected.begin(), "相册");
        EXPECT_EQ(listTree(tmp.path()), expected) << c.name;
    }
}

TEST(WindowsEngine, PhotosAreCompressedWhereTheSystemCannotNameAnOpenFolder) {
    // As GetFinalPathNameByHandleW fails without a drive letter, and on a share
    // with an unreadable folder on the way.
    for (DWORD error : {DWORD(ERROR_PATH_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED)}) {
        SCOPED_TRACE(error);
        TempDir tmp;
        // Declared after tmp and living to the end of the round, so the set-up, the walk and the
        // checks run under it, and it is destroyed before the temporary folder is.
        const FinalPathFails seam(error);
        std::filesystem::create_directory(tmp.path() + "\\sub");
        writeJpeg(tmp.path() + "\\sub\\a.jpg", 320, 240, 95);
        writePng(tmp.path() + "\\sub\\b.png", 200, 150, true);
        writeJpeg(tmp.path() + "\\c.jpg", 160, 120, 95);
        std::vector<std::string> done;
        walkTree(tmp.path(), [&](const WalkEntry& e) {
            // Folders and entries without a stat are passed over, but the walk goes on, so the
            // photos under sub are still reached.
            if (!e.stat || !e.stat->isRegular()) return WalkNext::Go;
            // Into the folder itself, and a WebP beside it in a folder made for it.
            const bool convert = e.name == "c.jpg";
            const auto o = convert ? opts(2, OutputMode::Custom, tmp.path() + "\\webp") : opts(0);
            // The folder that the walk supplies goes along with the path, so this exercises
            // compressing from within a walk, not from a bare path as most other tests here do.
            auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(CompressInput{e.path, e.folder, false});
            // A failure is recorded as name and message, so the comparison below fails with the
            // reason in its output.
            done.push_back(r ? baseName(r->path) : e.name + ": " + r.error().text);
            return WalkNext::Go;
        });
        // The order matters: c.jpg in the top folder comes before the photos in sub. The webp
        // folder is made during the walk, and its c.webp must not be visited as a photo, which
        // would add a fourth entry.
        EXPECT_EQ(done, (std::vector<std::string>{"c.webp", "a.jpg", "b.png"}));
        for (const char* result : {"\\sub\\a.jpg", "\\sub\\b.png", "\\webp\\c.webp"})
            EXPECT_TRUE(IsCompressed(tmp.path() + result)) << result;
        EXPECT_EQ(listTree(tmp.path()),
                  (std::vector<std::string>{"c.jpg", "sub", "sub/a.jpg", "sub/b.png", "webp", "webp/c.webp"}));
    }
}

namespace {

// For one scope, writes into `folder` are refused as Controlled Folder Access
// refuses a program that the user did not allow.
class WritesRefused {
public:
    // The refusal is set through a free function and not held in the object, so two of these alive
    // at once would disturb each other.
    WritesRefused(const std::string& folder, bool featureOn) { win::refuseWritesUnder(win::toWide(folder), featureOn); }
    // Not copyable, because the destructor of a copy would lift the refusal while the original is
    // still in scope.
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;
    // Done in a destructor so that the refusal also ends when a failed ASSERT returns from the
    // test early.
    ~WritesRefused() { win::refuseWritesUnder(L"", false); }
};

}  // namespace

TEST(WindowsEngine, AWriteThatIsRefusedIsNamedAndTouchesNothing) {
    const struct {
        bool featureOn;
        // The same refusal must be explained in two ways: by the protection feature when it is on,
        // and by the system's plain "access denied" text when it is off.
        std::string says;
    } cases[] = {{true, win::kControlledFolderBlock}, {false, win::errorText(ERROR_ACCESS_DENIED)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TempDir tmp;
        const std::string pictures = tmp.path() + "\\Pictures";
        std::filesystem::create_directory(pictures);
        writeJpeg(pictures + "\\a.jpg", 320, 240, 95);
        writeJpeg(tmp / "b.jpg", 320, 240, 95);
        const std::string photo = readFile(pictures + "\\a.jpg");
        {
            // The inner block bounds the refusal: the photos are written before it starts, and the
            // folder is checked and removed after it has ended.
            const WritesRefused refused(pictures, c.featureOn);
            // The photo itself lies in the refused folder, so it can be read, but its replacement
            // cannot be written.
            auto inPlace = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0)).Compress(pictures + "\\a.jpg");
            ASSERT_FALSE(inPlace);
            EXPECT_NE(inPlace.error().text.find(c.says), std::string::npos) << inPlace.error().text;
            // A folder that could not be made is never taken for one that is there.
            const Compressor intoPictures =
                NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0, OutputMode::Custom, pictures + "\\new"));
            // Here the input lies outside the refused folder and just the output folder, still to
            // be made, lies inside it. The listing below must therefore show no Pictures/new.
            auto elsewhere = intoPictures.Compress(tmp / "b.jpg");
            ASSERT_FALSE(elsewhere);
            EXPECT_NE(elsewhere.error().text.find(c.says), std::string::npos) << elsewhere.error().text;
        }
        EXPECT_EQ(readFile(pictures + "\\a.jpg"), photo);
        EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"Pictures", "Pictures/a.jpg", "b.jpg"}));
    }
}

TEST(WindowsEngine, AFileThatIsOnlyInTheCloudIsPassedOverUnread) {
    // As a sync client marks a file whose contents are online only: the
    // recall attributes cannot be set by hand, and Wine keeps no "offline".
    TempDir tmp;
    const std::string photo = tmp / "cloud.jpg";
    writeJpeg(photo, 320, 240, 95);
    const std::string bytes = readFile(photo);
    win::answerAsOnlineOnly(L"cloud.jpg");
    // Empty until the walk reports the file, so "not visited" can be told from "visited, but not
    // marked online only".
    auto walked = std::optional<FileStat>();
    walkTree(tmp.path(), [&](const WalkEntry& e) {
        if (e.folder) walked = e.stat;
        return WalkNext::Go;
    });
    EXPECT_FALSE(IsCompressed(photo));
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0)).Compress(photo);
    // Switched off before the first ASSERT, which would return from the test and leave the setting
    // on for later ones. The reads below then see the file as an ordinary one.
    win::answerAsOnlineOnly(L"");
    ASSERT_TRUE(walked);
    EXPECT_TRUE(walked->onlineOnly) << "the listing tells it without opening the file";
    ASSERT_FALSE(r);
    // Passing a file over also comes back as an error, so callers need isLeftAsIs to tell it from
    // a real failure.
    EXPECT_TRUE(isLeftAsIs(r.error()));
    EXPECT_EQ(r.error().text, "仅在云端的文件 (OneDrive 等), 未下载, 未压缩: " + cleanPath(photo));
    EXPECT_EQ(readFile(photo), bytes);
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"cloud.jpg"});
}

TEST(WindowsEngine, ACloudFileThatTheUserIncludedIsDownloadedBeforeItIsExamined) {
    // The stand-in's download moves the change time, as hydration does: a
    // file examined before its download would read as edited meanwhile.
    TempDir tmp;
    const std::string photo = tmp / "cloud.jpg";
    writeJpeg(photo, 320, 240, 95);
    // Taken before compressing, since the result replaces this file under the same name.
    const int64_t size = static_cast<int64_t>(readFile(photo).size());
    CompressOptions o = opts(0);
    o.IncludeCloudFiles = true;
    win::answerAsOnlineOnly(L"cloud.jpg");
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(photo);
    win::answerAsOnlineOnly(L"");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_LT(static_cast<int64_t>(readFile(photo).size()), size);
    EXPECT_TRUE(IsCompressed(photo));
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"cloud.jpg"});
}

TEST(WindowsEngine, AnotherSpellingOfTheSameFileIsTheSameFile) {
    TempDir tmp;
    writeJpeg(tmp / "Photo.jpg", 320, 240, 95);
    const std::string path = tmp.path() + "\\Photo.jpg";
    // Three differences: upper case, a forward slash with mixed case, and dots in the path. In the
    // last, \.\sub\..\PHOTO.jpg comes down to \PHOTO.jpg; no folder sub exists, because Windows
    // resolves ".." in the text of the path.
    for (const std::string& other : {upper(path), tmp.path() + "/photo.JPG", tmp.path() + "\\.\\sub\\..\\PHOTO.jpg"})
        EXPECT_TRUE(sameFile(path, other)) << other;
    // The output folder spelled otherwise still means "replace the input".
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0, OutputMode::Custom, upper(tmp.path()) + "/")).Compress(path);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_TRUE(IsCompressed(path));
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{"Photo.jpg"});
}

TEST(WindowsEngine, ReadOnlyAndLockedPhotosAreLeftAsTheyAre) {
    TempDir tmp;
    const std::string readOnly = tmp / "read-only.jpg", locked = tmp / "locked.png";
    writeJpeg(readOnly, 320, 240, 95);
    writePng(locked, 200, 150, false);
    const std::string readOnlyBytes = readFile(readOnly), lockedBytes = readFile(locked);
    const std::wstring readOnlyW = win::toWide(readOnly);
    // Set after the photo is written and its bytes are read, as the attribute would refuse the
    // writing.
    ASSERT_TRUE(SetFileAttributesW(readOnlyW.c_str(), FILE_ATTRIBUTE_READONLY));
    // Another program has it open and shares nothing.
    win::UniqueHandle holder(
        CreateFileW(win::toWide(locked).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);

    const Compressor c = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions());
    auto r1 = c.Compress(readOnly);
    ASSERT_FALSE(r1);
    // The message shows how far it got: the read-only photo was refused at the step that replaces
    // the original, not when it was read.
    EXPECT_TRUE(r1.error().text.starts_with("替换原文件失败: ")) << r1.error().text;
    EXPECT_EQ(explainFailure(r1.error(), readOnly, tmp.path()).cause, "没有写入权限");
    auto r2 = c.Compress(locked);
    ASSERT_FALSE(r2);
    EXPECT_EQ(explainFailure(r2.error(), locked, tmp.path()).cause, "文件正被其他程序使用") << r2.error().text;
    // Must come before the checks below: with share mode 0, readFile could not open the locked
    // photo either.
    holder.reset();

    EXPECT_EQ(readFile(readOnly), readOnlyBytes);
    EXPECT_TRUE(GetFileAttributesW(readOnlyW.c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(readFile(locked), lockedBytes);
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"locked.png", "read-only.jpg"}));
    // DeleteFileW refuses a read-only file, so the attribute is cleared before the temporary
    // folder is removed.
    SetFileAttributesW(readOnlyW.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Mixes upper and lower case, extensions and kinds of device. No such file is created first, so
// each call must return an error, and the empty listing shows that none of them left a file
// behind.
TEST(WindowsEngine, DeviceNamesAreNeverOpenedAsPhotos) {
    TempDir tmp;
    for (const char* name : {"NUL.jpg", "CON.png", "aux.gif", "COM1.jpeg"}) {
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, DefaultOptions()).Compress(tmp / name);
        EXPECT_FALSE(r) << name;
    }
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{});
}

namespace {

// Splits the ticks into two 32-bit halves: the first cast keeps the low bits, the shift brings
// down the high ones. 0x100000002 becomes low 2, high 1.
FILETIME fileTime(int64_t ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

// The inverse of fileTime. The high half is widened before the shift, as shifting a 32-bit value
// by 32 is undefined; the low half is unsigned, so it adds no sign bits.
int64_t ticksOf(const FILETIME& t) { return (static_cast<int64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Both in ticks of 100 ns since 1601, as FILETIME counts. The access time is left out, since
// merely reading a file may move it.
struct Times {
    int64_t created = 0, written = 0;
    bool operator==(const Times&) const = default;
};

Times timesOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    GetFileAttributesExW(win::toWide(path).c_str(), GetFileExInfoStandard, &d);
    return {ticksOf(d.ftCreationTime), ticksOf(d.ftLastWriteTime)};
}

// FILE_WRITE_ATTRIBUTES is all that SetFileTime needs, and the null pointer leaves the access time
// alone. A failed ASSERT returns from this helper, not from the test that called it.
void setTimes(const std::string& path, const Times& t) {
    win::UniqueHandle h(CreateFileW(win::toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    const FILETIME created = fileTime(t.created), written = fileTime(t.written);
    ASSERT_TRUE(SetFileTime(h.get(), &created, nullptr, &written));
}

// Another program holds `path` without delete sharing (a virus scanner looking
// at a file just written) and lets go after `ms`.
std::thread holdFor(const std::string& path, int ms) {
    // Opened on the caller's thread, so the file is already held when holdFor returns and the
    // caller's next call is sure to meet it.
    HANDLE h =
        CreateFileW(win::toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    // Captures by value, because the locals are gone once holdFor returns. The thread closes the
    // handle, and the caller must join it: destroying a thread that is still joinable ends the
    // program.
    return std::thread([h, ms] {
        Sleep(static_cast<DWORD>(ms));
        CloseHandle(h);
    });
}

}  // namespace

TEST(WindowsEngine, ResultsKeepThePhotosTimesAndAttributes) {
    // 2001-09-09, in 100 ns ticks since 1601; the creation time a year earlier.
    const Times old{win::kEpochTicks + 9'780'000'000'000'000LL, win::kEpochTicks + 10'000'000'001'234'567LL};
    const struct {
        int format;
        const char* result;
    } cases[] = {{0, "a.jpg"}, {2, "a.webp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        TempDir tmp;
        const std::string photo = tmp / "a.jpg";
        writeJpeg(photo, 320, 240, 95);
        setTimes(photo, old);
        // Wine on Linux keeps no creation time of its own.
        const bool keepsCreation = timesOf(photo).created == old.created;
        // Comes after setTimes, so the hidden attribute is in place when the engine reads the
        // photo.
        ASSERT_TRUE(SetFileAttributesW(win::toWide(photo).c_str(), FILE_ATTRIBUTE_HIDDEN));
        auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(c.format)).Compress(photo);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(*r, cleanPath(tmp / c.result));
        EXPECT_TRUE(IsCompressed(*r));
        const Times after = timesOf(*r);
        // The written time ends in .1234567 of a second, so a copy rounded to seconds, or even to
        // microseconds, would fail here.
        EXPECT_EQ(after.written, old.written);
        // The photo replaced in place is the same photo: when it was made stays too.
        if (c.format == 0) {
            if (keepsCreation) {
                EXPECT_EQ(after.created, old.created);
            }
            EXPECT_TRUE(GetFileAttributesW(win::toWide(photo).c_str()) & FILE_ATTRIBUTE_HIDDEN);
        }
        EXPECT_EQ(timesOf(photo).written, old.written);
        SetFileAttributesW(win::toWide(photo).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(WindowsFiles, RenamesAndRemovalsWaitForAFileHeldForAMoment) {
    TempDir tmp;
    auto folder = openFolder(tmp.path());
    ASSERT_TRUE(folder);
    writeFile(tmp / "new", "new bytes");
    writeFile(tmp / "photo", "old bytes");
    writeFile(tmp / "gone", "x");

    // Held for a moment: each call waits, then does its work.
    for (const char* step : {"rename", "replace", "remove"}) {
        SCOPED_TRACE(step);
        const std::string held = std::string(step) == "remove" ? "gone" : "photo";
        // The two holding times bracket the wait: 300 ms must fit within it, and the 4000 ms
        // further down must outlast it.
        std::thread holder = holdFor(tmp / held, 300);
        Status r;
        if (std::string(step) == "rename") {
            r = renameEntry(*folder, "new", *folder, "photo");
        } else if (std::string(step) == "replace") {
            writeFile(tmp / "new", "newer bytes");
            r = replaceEntry(*folder, "new", *folder, "photo", "aside");
        } else {
            r = removeEntry(*folder, "gone");
        }
        holder.join();
        EXPECT_TRUE(r) << r.error().text;
    }
    EXPECT_EQ(readFile(tmp / "photo"), "newer bytes");
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"aside", "photo"}));

    // Held for longer than the wait: the rename fails and changes nothing.
    writeFile(tmp / "new", "new bytes");
    std::thread holder = holdFor(tmp / "photo", 4000);
    Status r = renameEntry(*folder, "new", *folder, "photo");
    // Joined before the checks, whatever the rename returned, so the thread has ended before
    // `holder` is destroyed.
    holder.join();
    EXPECT_FALSE(r);
    EXPECT_EQ(readFile(tmp / "photo"), "newer bytes");
    EXPECT_EQ(readFile(tmp / "new"), "new bytes");
}

// libheif's own example photo (from its Debian source, which the set-up
// fetches) becomes an upright JPEG beside it, under a Chinese name, and a WebP
// on request; the photo itself stays as it was.
TEST(WindowsEngine, AHeicPhotoBecomesAJpegBesideIt) {
    const std::string example = GLIMSOR_HEIF_EXAMPLE;
    ASSERT_TRUE(exists(example)) << example << " is missing: run bash scripts/fetch-heif-corpus.sh";
    TempDir tmp;
    const std::string path = tmp / "手机照片.heic";
    // Works on a copy, so the shared example is not touched and the result lands in the temporary
    // folder.
    writeFile(path, readFile(example));
    const std::string original = readFile(path);
    // Format 0 keeps the type of the other photos, but a HEIC turns into a JPEG. The name changes
    // with it, so the source is not replaced.
    auto jpeg = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(0)).Compress(path);
    ASSERT_TRUE(jpeg) << jpeg.error().text;
    EXPECT_EQ(*jpeg, cleanPath(tmp / "手机照片.jpg"));
    const std::string bytes = readFile(*jpeg);
    // A JPEG begins with FF D8 FF, so this checks the content and not just the extension.
    EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << "not a JPEG";
    EXPECT_TRUE(bytes.ends_with(kMark));
    auto webp = NewCompressor(GLIMSOR_TOOL_FOLDER, opts(2)).Compress(path);
    ASSERT_TRUE(webp) << webp.error().text;
    // A WebP is a RIFF file: "RIFF" in bytes 0 to 3, a size in 4 to 7, then "WEBP" in 8 to 11.
    EXPECT_EQ(readFile(*webp).substr(8, 4), "WEBP");
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"手机照片.heic", "手机照片.jpg", "手机照片.webp"}));
}
