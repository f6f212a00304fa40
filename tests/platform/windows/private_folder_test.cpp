// Private folders on volumes that keep no access lists: FAT32 and exFAT answer
// every owner query with "Everyone", so no folder there is ever the user's by
// its owner. Wine's volumes keep them; the seam makes them answer as FAT does.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.hpp"
#include "platform/folder_mark.hpp"
#include "platform/private_folder.hpp"
#include "platform/windows/volume_security.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/write_refusal.hpp"
#include "support/abandoned_folder.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

struct AnswerAsFat {
    explicit AnswerAsFat(bool on) { win::answerAsFatVolumes(on); }
    ~AnswerAsFat() { win::answerAsFatVolumes(false); }
};

}  // namespace

// The folder that holds the program's private folders where they may not be
// made beside the photos: made hidden, found again as it is, and refused
// where its name holds something else or nothing may be made there (a
// refusal never passes for a folder that is there).
TEST(WindowsPrivateFolder, AnOwnFolderIsMadeHiddenAndNeverTakenFromWhatIsThere) {
    enum class There { Nothing, Made, File };
    const struct {
        const char* name;
        There there;
        bool makingRefused;
        bool opens;
    } cases[] = {
        {"nothing there", There::Nothing, false, true},
        {"made before", There::Made, false, true},
        {"made before, making refused now", There::Made, true, true},
        {"nothing there, making refused", There::Nothing, true, false},
        {"a file there", There::File, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        auto parent = openFolder(tmp.path());
        ASSERT_TRUE(parent);
        const std::string own = tmp.path() + "\\.own";
        if (c.there == There::Made) {
            ASSERT_TRUE(openOwnFolder(*parent, tmp.path(), ".own"));
        }
        if (c.there == There::File) writeFile(own, "mine");
        if (c.makingRefused) win::refuseWritesUnder(win::toWide(tmp.path()), false, false);
        auto opened = openOwnFolder(*parent, tmp.path(), ".own");
        win::refuseWritesUnder(L"", false);
        ASSERT_EQ(static_cast<bool>(opened), c.opens) << (opened ? "" : opened.error().text);
        if (!opened) {
            EXPECT_EQ(listTree(tmp.path()),
                      c.there == There::Nothing ? std::vector<std::string>{} : std::vector<std::string>{".own"});
            if (c.there == There::File) {
                EXPECT_EQ(readFile(own), "mine");
            }
            continue;
        }
        EXPECT_TRUE(GetFileAttributesW(win::toWide(own).c_str()) & FILE_ATTRIBUTE_HIDDEN);
        // Named by its path: private folders are made in it through the handle.
        auto inside = PrivateFolder::create(*opened, own, ".work-");
        ASSERT_TRUE(inside) << inside.error().text;
        EXPECT_TRUE(inside->path().starts_with(own + "\\")) << inside->path();
    }
}

TEST(WindowsPrivateFolder, IsMadeMarkedAndSweptWhereTheVolumeKeepsAccessListsOrNot) {
    for (bool fat : {false, true}) {
        SCOPED_TRACE(fat ? "as FAT" : "as the volume is");
        AnswerAsFat seam(fat);
        TempDir tmp;
        auto parent = openFolder(tmp.path());
        ASSERT_TRUE(parent);
        auto made = PrivateFolder::create(*parent, tmp.path(), ".work-");
        ASSERT_TRUE(made) << made.error().text;
        EXPECT_EQ(listTree(made->path()), std::vector<std::string>{kFolderMarkName});

        const std::string killed = makeAbandonedFolder(tmp.path(), ".work-");
        ASSERT_FALSE(killed.empty());
        // The user's own folder, with a name of the same form.
        std::filesystem::create_directory(tmp / ".work-photos");
        writeFile(tmp.path() + "\\.work-photos\\a.jpg", "mine");

        removeAbandonedFolders(*parent, ".work-", &*made);
        EXPECT_FALSE(exists(killed));
        EXPECT_TRUE(exists(made->path()));
        made->remove();
        EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{".work-photos", ".work-photos/a.jpg"}));
    }
}

// A folder let go between uses (on a disk the user takes out) is held by no
// handle, so its mark names its maker: a sweep removes it once that process
// has ended, and never while it runs.
TEST(WindowsPrivateFolderDeathTest, ALetGoFolderGoesWithASweepOnlyOnceItsMakerHasEnded) {
    TempDir tmp;
    // The child runs this test again from its start: it takes the parent's folder.
    const char* given = std::getenv("GLIMSOR_TEST_LET_GO_PARENT");
    const std::string parentPath = given && *given ? given : tmp.path();
    _putenv_s("GLIMSOR_TEST_LET_GO_PARENT", parentPath.c_str());
    EXPECT_EXIT(
        {
            auto parent = openFolder(parentPath);
            auto made = parent ? PrivateFolder::create(*parent, parentPath, ".undo-", true)
                               : Result<PrivateFolder>(std::unexpected(Error{}));
            if (made) made->letGo();
            // Ended without removing it, as a killed window does.
            if (made) new PrivateFolder(std::move(*made));
            ExitProcess(made ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    _putenv_s("GLIMSOR_TEST_LET_GO_PARENT", "");
    auto parent = openFolder(parentPath);
    ASSERT_TRUE(parent);
    ASSERT_EQ(listTree(parentPath).size(), 2u) << "the folder and its mark";
    auto live = PrivateFolder::create(*parent, parentPath, ".undo-", true);
    ASSERT_TRUE(live) << live.error().text;
    live->letGo();
    removeAbandonedFolders(*parent, ".undo-");
    EXPECT_EQ(listTree(parentPath),
              (std::vector<std::string>{live->path().substr(parentPath.size() + 1),
                                        live->path().substr(parentPath.size() + 1) + "/" + kFolderMarkName}));
}
