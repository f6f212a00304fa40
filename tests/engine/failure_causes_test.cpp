// A failed file is explained for a person: what is wrong and what to do, told
// from the facts of the failure, here each brought about by a real file and
// the real tools.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "engine/broken_files.hpp"
#include "engine/compressor.hpp"
#include "engine/failure_cause.hpp"
#include "support/images.hpp"
#include "support/other_user.hpp"
#include "support/sanitizer.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// The cause of compressing `path`, which must fail and leave the file as it was.
FailureCause causeOf(const std::string& path, const CompressOptions& o = DefaultOptions(),
                     const std::string& lib = GLIMSOR_TOOL_FOLDER) {
    // A missing file is a valid case too (nonexist.jpg): it has no contents to compare, so the
    // unchanged check below runs only for a file that was there.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    const std::string before = existed ? readFile(path) : "";
    auto r = NewCompressor(lib, o).Compress(path);
    EXPECT_FALSE(r) << path;
    // EXPECT_FALSE records the failure but does not return, and a success holds no error to
    // explain, so an empty cause goes back and the caller's comparison fails too.
    if (r) return {};
    if (existed) {
        EXPECT_EQ(readFile(path), before) << path;
    }
    return explainFailure(r.error(), path, path.substr(0, path.find_last_of('/')));
}

}  // namespace

TEST(FailureCauses, EachBrokenFileSaysWhatIsWrong) {
    TempDir tmp;
    writeBrokenFiles(tmp.path());
    // The misnamed files are copies of what writeBrokenFiles has just put in the folder, so they
    // must come after it.
    writeFile(tmp / "png-named.jpg", readFile(tmp / "alpha.png"));
    writeFile(tmp / "gif-named.png", readFile(tmp / "anim.gif"));
    // The length is given because the literal holds zero bytes, at which the string would
    // otherwise end. The twenty bytes agree with the RIFF size field: 12 bytes follow the first
    // eight.
    writeFile(tmp / "webp-named.png", std::string("RIFF\x0C\0\0\0WEBPVP8L\0\0\0\0", 20));
    writeFile(tmp / "jpeg-named.heic", readFile(tmp / "photo.jpg"));
    writeFile(tmp / "text.heic", "not a photo");
    // A HEIC that libheif's fuzzing found, which its decoder refuses.
    writeFile(tmp / "broken.heic", readFile(std::string(GLIMSOR_HEIF_CORPUS) + "/fuzzing/corpus/github_367_1.heic"));
    const struct {
        const char* name;
        const char* cause;
        const char* advice;  // how it begins
    } cases[] = {
        {"empty.jpg", "文件是空的", "文件里没有任何内容"},
        {"empty.png", "文件是空的", "文件里没有任何内容"},
        {"empty.gif", "文件是空的", "文件里没有任何内容"},
        {"png-named.jpg", "这其实是 PNG 图片 (扩展名是 .jpg)", "把扩展名改为 .png"},
        {"gif-inside.png", "这其实是 GIF 图片 (扩展名是 .png)", "把扩展名改为 .gif"},
        {"webp-named.png", "这其实是 WebP 图片 (扩展名是 .png)", "只能压缩 JPEG、PNG 和 GIF 图片"},
        {"text.gif", "文件内容不是 GIF 图片", "文件可能已损坏"},
        {"text.jpeg", "文件内容不是 JPEG 图片", "文件可能已损坏"},
        {"cut.png", "文件已损坏或不完整", "请用看图软件打开确认"},
        {"cut.gif", "文件已损坏或不完整", "请用看图软件打开确认"},
        {"header-only.jpg", "文件已损坏或不完整", ""},
        {"nonexist.jpg", "文件不存在", "文件可能已被移动"},
        {"jpeg-named.heic", "这其实是 JPEG 图片 (扩展名是 .heic)", "把扩展名改为 .jpg"},
        {"text.heic", "文件内容不是 HEIC 图片", "文件可能已损坏"},
        {"broken.heic", "文件已损坏或不完整", "请用看图软件打开确认"},
        // Left as they are on purpose: the reason, and that nothing changed.
        {"animated.png", "动画 PNG, 压缩会只留下一帧", "已保持原样"},
        {"motion.jpg", "JPEG 图像之后另有数据 (如动态照片的视频、景深图)", "已保持原样"},
        {"damaged-scan.jpg", "文件已损坏或不完整", "已保持原样"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FailureCause why = causeOf(tmp / c.name);
        EXPECT_EQ(why.cause, c.cause);
        EXPECT_TRUE(why.advice.starts_with(c.advice)) << why.advice;
    }
}

TEST(FailureCauses, APictureTooLargeForTheMemoryCeiling) {
    if (kSanitized) GTEST_SKIP() << "needs an address-space limit on the test process";
    TempDir tmp;
    // 64250 x 64250 is about 4.13 billion pixels, over 12 GB at three bytes each, while each side
    // still fits libjpeg's limit of 65500.
    writeJpegBomb(tmp / "claims-64250x64250.jpg", 64250, 64250);
    const FailureCause why = causeOf(tmp / "claims-64250x64250.jpg");
    EXPECT_EQ(why.cause, "图片太大, 超出内存上限");
    EXPECT_NE(why.advice.find("64250×64250"), std::string::npos) << why.advice;
}

TEST(FailureCauses, ALowestPngQualityThatCannotBeReached) {
    TempDir tmp;
    writePng(tmp / "alpha.png", 64, 48, true);
    CompressOptions o = DefaultOptions();
    // Both ends move together: the defaults are 10 and 98, so raising the minimum alone would put
    // it above the maximum.
    o.PngQualityMin = o.PngQualityMax = 100;
    EXPECT_EQ(causeOf(tmp / "alpha.png", o).cause, "达不到设定的 PNG 质量下限");
}

TEST(FailureCauses, AFileAnotherProgramHolds) {
    TempDir tmp;
    writeJpeg(tmp / "a.jpg", 64, 48);
    // flock belongs to the open file, not to the process, so it conflicts with a lock taken
    // through another open even in this same process. O_CLOEXEC keeps started tools from
    // inheriting it. The descriptor has to stay open until the cause is checked.
    const int held = ::open((tmp / "a.jpg").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_EQ(causeOf(tmp / "a.jpg").cause, "文件正被其他程序使用");
    ::close(held);
}

// Root passes the permission checks, so the compression has to run as someone else for the folder
// to refuse the write.
TEST(FailureCauses, AFolderTheUserMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    TempDir tmp;
    // Mode 0755 lets the other user enter and read the folder but not write in it. The tools are
    // copied inside, so reaching them does not depend on the rights of the folder they come from.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    copyTools(tmp / "lib");
    writeJpeg(tmp / "a.jpg", 64, 48);
    const std::string path = tmp / "a.jpg", lib = tmp / "lib";
    const int status =
        runAsOtherUser([&] { return causeOf(path, DefaultOptions(), lib).cause == "没有写入权限" ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

// A disk of its own holding one photo: `room` bytes beyond it, read-only after it was written when asked.
void onItsOwnDisk(const std::function<void(const std::string& photo)>& check, int64_t room, bool readOnly) {
    TempDir tmp;
    writeJpeg(tmp / "photo.jpg", 320, 240);
    const std::string photo = readFile(tmp / "photo.jpg");
    const std::string disk = tmp / "disk";
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    // tmpfs counts in whole pages. With 4096-byte pages, a 10000-byte photo and a room of 8192 ask
    // for 18192 bytes, rounded up to five pages; the photo takes three, which leaves two.
    const std::string size = "size=" + std::to_string(static_cast<int64_t>(photo.size()) + room);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()), 0) << std::strerror(errno);
    // Declared after tmp, so it is destroyed first and the disk is detached before the temporary
    // folder goes, also when an assertion below returns early.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    writeFile(disk + "/photo.jpg", photo);
    if (readOnly) {
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, size.c_str()), 0)
            << std::strerror(errno);
    }
    // A failed assertion above leaves only this helper, so the check is then skipped while the
    // calling test goes on.
    check(disk + "/photo.jpg");
}

TEST(FailureCauses, AFullOrReadOnlyDisk) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    // Room for the work folder's mark, not for a result.
    onItsOwnDisk([](const std::string& photo) { EXPECT_EQ(causeOf(photo).cause, "磁盘空间不足"); }, 8192, false);
    onItsOwnDisk([](const std::string& photo) { EXPECT_EQ(causeOf(photo).cause, "磁盘或文件夹是只读的"); }, 1 << 20,
                 true);
}

// The detail is the error's own text, without the names private to the run.
TEST(FailureCauses, TheDetailNamesNothingPrivate) {
    const std::string lib = "/tmp/glimsor-lib-a1B2c3";
    // The folder in the third text is not the `lib` passed in, so it has to be known by its name;
    // a backslash after the folder goes as well. A descriptor path without a number stays as it
    // is.
    const struct {
        std::string text;
        const char* detail;
    } cases[] = {
        {"GIF 压缩失败: " + lib + "/gifsicle: /p/a.gif: read error", "GIF 压缩失败: gifsicle: /p/a.gif: read error"},
        {"exec: " + lib + "\\cwebp.exe: bad", "exec: cwebp.exe: bad"},
        {"usage: /var/tmp/glimsor-lib-Zz9/cwebp -q", "usage: cwebp -q"},
        {"open /p/.glimsor-work-x1Y2z3: Permission denied", "open /p: Permission denied"},
        {"cannot read /dev/fd/7 or /proc/self/fd/12", "cannot read /p/a.gif or /p/a.gif"},
        {"/dev/fd/ is a folder", "/dev/fd/ is a folder"},
        {"不是 JPEG 文件", "不是 JPEG 文件"},
    };
    // Descriptor 7 and descriptor 12 both stand for the input here, unlike in withUserPaths, which
    // replaces just the one it is given.
    for (const auto& c : cases) EXPECT_EQ(failureDetail(c.text, "/p/a.gif", lib), c.detail) << c.text;
}
