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
