// Private folders on volumes that keep no access lists: FAT32 and exFAT answer
// every owner query with "Everyone", so no folder there is ever the user's by
// its owner. Wine's volumes keep them; the seam makes them answer as FAT does.
#include <gtest/gtest.h>
#include <windows.h>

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
