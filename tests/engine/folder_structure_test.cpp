// Files from a chosen folder keep its structure below the custom folder, and
// the relative part can never lead out of it.
#include <gtest/gtest.h>

#include "engine/compressor.hpp"
#include "engine/folder_structure.hpp"
#include "support/images.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(FolderStructure, SubfolderIsTheFolderNameAndThePathBelowIt) {
    // The result starts with the chosen folder's own name: /home/u/旅行 with 2023/1.jpg below it
    // gives 旅行/2023. The root / has no name, so only the path below it is left, and a file
    // directly in it gives an empty subfolder.
    const struct {
        const char* root;
        const char* path;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"/home/u/旅行", "/home/u/旅行/2023/1.jpg", "旅行/2023"},
        {"/home/u/旅行/", "/home/u/旅行/1.jpg", "旅行"},
        {"/home/u/旅行", "/home/u/旅行/a/b/c/1.jpg", "旅行/a/b/c"},
        {"/home/u//旅行/.", "/home/u/旅行/./x/1.jpg", "旅行/x"},
        {"/", "/photos/1.jpg", "photos"},
        {"/", "/1.jpg", ""},
        {"/home/u/旅行", "/home/u/旅行2/1.jpg", nullptr},        // a sibling with a longer name
        {"/home/u/旅行", "/home/u/旅行/../etc/1.jpg", nullptr},  // climbs out
        {"/home/u/旅行", "/home/u/other/1.jpg", nullptr},
        {"/home/u/旅行", "/home/u/旅行", nullptr},
        {"/home/u/旅行/2023", "/home/u/旅行/1.jpg", nullptr},
    };
    for (const auto& c : cases) {
        auto sub = subfolderFor(c.root, c.path);
        if (!c.expected) {
            ASSERT_FALSE(sub) << c.root << " " << c.path;
            // The refusal must quote the path, so that the user can tell which file it is about.
            EXPECT_NE(sub.error().text.find(c.path), std::string::npos) << sub.error().text;
        } else {
            ASSERT_TRUE(sub) << c.root << " " << c.path << ": " << sub.error().text;
            EXPECT_EQ(*sub, c.expected) << c.root << " " << c.path;
        }
    }

    // Drive names such as C:x are refused on this system too. Dots inside a name are fine; a whole
    // part that is . or .. is not.
    for (const char* bad : {"", "..", "a/../..", "a/./b", "/etc", "a//b", "C:", "c:/x", "C:x", "a/"})
        EXPECT_FALSE(staysInside(bad)) << bad;
    for (const char* good : {"旅行", "旅行/2023", "a..b/..c", ".hidden/x"}) EXPECT_TRUE(staysInside(good)) << good;
}

TEST(FolderStructure, CustomFolderGetsTheSubfoldersAndRefusesOneThatLeavesIt) {
    TempDir tmp;
    writeJpeg(tmp / "1.jpg", 160, 120, 95);
    CompressOptions o = DefaultOptions();
    o.OutputMode = OutputMode::Custom;
    o.OutputDir = tmp / "out";
    o.OutputSubfolder = "旅行/2023";
    auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(tmp / "1.jpg");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, tmp / "out/旅行/2023/1.jpg");
    // Same photo and folder again; just the extension follows the format. The options keep this
    // format, which is why the loop below expects 1.webp.
    o.Format = CompressFormat::WebpLossy;
    r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(tmp / "1.jpg");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, tmp / "out/旅行/2023/1.webp");

    for (const char* bad : {"../escaped", "/abs", "a/../../escaped"}) {
        o.OutputSubfolder = bad;
        auto refused = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(tmp / "1.jpg");
        ASSERT_FALSE(refused) << bad;
        EXPECT_NE(refused.error().text.find(bad), std::string::npos) << refused.error().text;
        // Compress refuses, but getOutputPath still gives a path: the custom folder itself,
        // without the subfolder.
        EXPECT_EQ(NewCompressor(GLIMSOR_TOOL_FOLDER, o).getOutputPath(tmp / "1.jpg"), tmp / "out/1.webp");
    }
    // Both climbing subfolders would land in tmp/escaped, which this listing would show. It also
    // shows that the refused runs left nothing, not even the out/1.webp named above.
    EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{"1.jpg", "out", "out/旅行", "out/旅行/2023",
                                                              "out/旅行/2023/1.jpg", "out/旅行/2023/1.webp"}));
}
