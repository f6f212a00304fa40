// The window's session on folders as they really are: one that turns
// read-only while a way back is kept there, and FAT and exFAT images (through
// FUSE), whose names do not tell case apart. Needs root (another user, mounts).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "desktop/app.hpp"
#include "engine/kept_originals.hpp"
#include "platform/folder_mark.hpp"
#include "support/images.hpp"
#include "support/other_user.hpp"
#include "support/posix/mounted_image.hpp"
#include "support/temp_dir.hpp"
#include "app_settings.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// Runs `fn` in a child process, as the other user or as this one, and gives
// back the text it answers.
std::string inChild(bool asOtherUser, const std::function<std::string()>& fn) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    auto body = [&] {
        const std::string text = fn();
        return ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
    };
    if (asOtherUser) {
        (void)runAsOtherUser(body);
    } else if (const pid_t pid = ::fork(); pid == 0) {
        ::_exit(body());
    } else if (pid > 0) {
        ::waitpid(pid, nullptr, 0);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    return text;
}

// Runs a shell command on `folder` ("$0" in it).
void onFolder(const char* command, const std::string& folder) {
    const std::string line = std::string("sh -c '") + command + "' '" + folder + "'";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

std::vector<std::string> undoFolders(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().starts_with(kUndoFolderPrefix)) found.push_back(e.path().string());
    return found;
}

}  // namespace

// "还原" where the photo's folder no longer lets anything change: the reason in
// the program's words, and the undo folder that cannot go keeps its mark, so
// that the next run there takes it away.
TEST(AppDisks, ARevertThatAReadOnlyFolderRefusesSaysWhyAndLeavesNothingForGood) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (another user, a bind mount)";
    struct Case {
        const char* what;
        bool asOtherUser;  // root may write anywhere: permissions hold back another user only
        const char* prepare;
        const char* seal;  // made read-only while the window keeps the original
        const char* unseal;
        const char* reason;
    };
    const Case cases[] = {
        {"no write permission", true, "chown -R 65534:65534 \"$0\"", "chmod 0555 \"$0\"", "chmod 0755 \"$0\"",
         "没有写入权限"},
        {"read-only mount", false, "mount --bind \"$0\" \"$0\"", "mount -o remount,bind,ro \"$0\"", "umount \"$0\"",
         "磁盘或文件夹是只读的"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ::chmod(tmp.path().c_str(), 0755);
        const std::string lib = tmp / "lib", dir = tmp / "photos", photo = dir + "/a.jpg";
        copyTools(lib);
        ::mkdir(dir.c_str(), 0755);
        writeJpeg(photo, 320, 240, 95);
        writeJpeg(dir + "/b.jpg", 320, 240, 95);
        onFolder(c.prepare, dir);

        const std::string answer = inChild(c.asOtherUser, [&]() -> std::string {
            App app(lib);
            if (!app.CompressFile(photo, settings())) return "not compressed";
            if (std::system(("sh -c '" + std::string(c.seal) + "' '" + dir + "'").c_str()) != 0) return "not sealed";
            auto back = app.RevertFile(photo);
            app.Shutdown();
            return back ? "reverted" : back.error().text;
        });
        EXPECT_EQ(answer, "还原失败: " + photo + ": " + c.reason);
        onFolder(c.unseal, dir);
        ASSERT_EQ(undoFolders(dir).size(), 1u);
        EXPECT_TRUE(exists(undoFolders(dir)[0] + "/" + kFolderMarkName));

        const std::string next = inChild(c.asOtherUser, [&]() -> std::string {
            App app(lib);
            auto r = app.CompressFile(dir + "/b.jpg", settings());
            return r ? "" : r.error().text;
        });
        EXPECT_EQ(next, "");
        EXPECT_EQ(listTree(dir), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    }
}

// Two photos whose WebP results differ only in case: one file where the folder
// ignores case (the second is refused and the first result stays; the first
// photo under another spelling is still itself), two where it keeps case.
class CaseOfNames : public ::testing::TestWithParam<const Disk*> {};  // nullptr: a folder of this system

TEST_P(CaseOfNames, ResultsThatDifferOnlyInCaseAreOneFileWhereTheFolderIgnoresCase) {
    TempDir scratch;
    std::optional<MountedImage> disk;
    std::string dir = scratch.path();
    if (GetParam()) {
        disk.emplace(*GetParam(), scratch.path());
        if (!disk->skipReason.empty()) GTEST_SKIP() << GetParam()->name << ": " << disk->skipReason;
        dir = disk->path();
    }
    const bool oneFile = GetParam() != nullptr;
    writeJpeg(dir + "/IMG_1.JPG", 160, 120, 95);
    writePng(dir + "/img_1.png", 96, 64, true);
    App app(GLIMSOR_TOOL_FOLDER);
    const Settings webp = settings("replace", "", 2);
    ASSERT_TRUE(app.CompressFile(dir + "/IMG_1.JPG", webp));
    const std::string first = readFile(dir + "/IMG_1.webp");

    auto second = app.CompressFile(dir + "/img_1.png", webp);
    if (!oneFile) {
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_EQ(readFile(dir + "/IMG_1.webp"), first);
        EXPECT_NE(readFile(dir + "/img_1.webp"), first);
        return;
    }
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "输出文件 " + dir + "/img_1.webp 已是本次 " + dir + "/IMG_1.JPG 的压缩结果，未覆盖");
    EXPECT_EQ(readFile(dir + "/IMG_1.webp"), first);
    auto again = app.CompressFile(dir + "/img_1.jpg", webp);
    EXPECT_TRUE(again) << again.error().text;
}

INSTANTIATE_TEST_SUITE_P(Folders, CaseOfNames, ::testing::Values(nullptr, &kFatDisk, &kExfatDisk),
                         [](const auto& info) { return std::string(info.param ? info.param->name : "Plain"); });
