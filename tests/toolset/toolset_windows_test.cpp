// The tool folder on Windows: %TEMP%\glimsor-lib-XXXXXX, held while in use,
// removed at the end, and swept by a later start once abandoned.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.hpp"
#include "platform/folder_mark.hpp"
#include "platform/private_folder.hpp"
#include "support/abandoned_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/windows/final_path_fails.hpp"
#include "toolset/toolset.hpp"

using namespace glimsor;
using namespace testing_support;

namespace {

// Points %TMP% and %TEMP% (where GetTempPath looks first) at `dir` for one scope.
class TempFolderAt {
public:
    explicit TempFolderAt(const std::string& dir) {
        for (const char* name : {"TMP", "TEMP"}) {
            const char* old = std::getenv(name);
            old_.emplace_back(name, old ? old : "");
            _putenv_s(name, dir.c_str());
        }
    }
    ~TempFolderAt() {
        for (const auto& [name, value] : old_) _putenv_s(name.c_str(), value.c_str());
    }

private:
    std::vector<std::pair<std::string, std::string>> old_;
};

}  // namespace

TEST(WindowsToolset, ExtractsIntoTheTempFolderAndSweepsOnlyAbandonedFolders) {
    TempDir tmp;
    TempFolderAt at(tmp.path());
    // Left by a run that was killed: nothing holds it any more.
    const std::string killed = makeAbandonedFolder(tmp.path(), "glimsor-lib-");
    ASSERT_FALSE(killed.empty());
    // The user's own folder, with a name of the same form.
    std::filesystem::create_directory(tmp.path() + "\\glimsor-lib-Abc123");
    writeFile(tmp.path() + "\\glimsor-lib-Abc123\\notes.txt", "mine");
    // Held by a run that is still going.
    auto parent = openFolder(tmp.path());
    ASSERT_TRUE(parent);
    auto live = PrivateFolder::create(*parent, tmp.path(), "glimsor-lib-");
    ASSERT_TRUE(live) << live.error().text;

    ASSERT_TRUE(extractLib());
    const std::string lib = getLibDir();
    ASSERT_TRUE(lib.starts_with(tmp.path() + "\\glimsor-lib-")) << lib;
    EXPECT_EQ(listTree(lib), (std::vector<std::string>{kFolderMarkName, "advdef.exe", "advpng.exe", "cjpeg-mod.exe",
                                                       "cwebp.exe", "gif2webp.exe", "gifsicle.exe", "heif-decode.exe",
                                                       "jpegtran.exe", "pngquant-mod.exe", "resizer.exe"}));
    EXPECT_FALSE(exists(killed));
    EXPECT_TRUE(exists(tmp.path() + "\\glimsor-lib-Abc123\\notes.txt"));
    EXPECT_TRUE(exists(live->path()));
    removeToolFolder();
    live->remove();
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"glimsor-lib-Abc123", "glimsor-lib-Abc123/notes.txt"}));
}

TEST(WindowsToolset, TheToolFolderWorksWhereTheSystemCannotNameAnOpenFolder) {
    // %TEMP% on a RAM disk, where GetFinalPathNameByHandleW fails.
    TempDir tmp;
    TempFolderAt at(tmp.path());
    const FinalPathFails seam(ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(extractLib());
    const std::string lib = getLibDir();
    ASSERT_TRUE(lib.starts_with(tmp.path() + "\\glimsor-lib-")) << lib;
    EXPECT_TRUE(exists(lib + "\\cjpeg-mod.exe"));
    removeToolFolder();
    EXPECT_EQ(listTree(tmp.path()), std::vector<std::string>{});
}
