// Options, the extension rule, path cleaning, output naming and the same-file test.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/compressor.hpp"
#include "engine/paths.hpp"
#include "platform/path_rules.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using testing_support::TempDir;

namespace {

// A path written with "/" as the system writes it.
std::string sys(std::string path) {
    std::replace(path.begin(), path.end(), '/', preferredSeparator());
    return path;
}

}  // namespace

TEST(Options, Defaults) {
    const CompressOptions o = DefaultOptions();
    EXPECT_EQ(o.OutputMode, OutputMode::Replace);
    EXPECT_EQ(o.OutputDir, "");
    EXPECT_EQ(o.Format, CompressFormat::Original);
    EXPECT_EQ(o.JpegQuality, 67);
    EXPECT_EQ(o.PngQualityMin, 10);
    EXPECT_EQ(o.PngQualityMax, 98);
    EXPECT_EQ(o.GifLossy, 30);
    EXPECT_EQ(o.Threads, 4);
}

TEST(Paths, ExtensionRule) {
    const struct {
        const char* path;
        const char* ext;
    } cases[] = {
        {"a.JPG", ".jpg"},      {"dir.d/file", ""}, {"dir/x.tar.GZ", ".gz"},
        {"dir\\x.PnG", ".png"}, {"a.b\\noext", ""}, {".hidden", ".hidden"},
        {"noext", ""},          {"trail.", "."},    {"/p/q/Photo.JPEG", ".jpeg"},
    };
    for (const auto& c : cases) EXPECT_EQ(extensionOf(c.path), c.ext) << c.path;
    for (const char* ok : {".jpg", ".jpeg", ".png", ".gif"}) EXPECT_TRUE(isImageExtension(ok));
    for (const char* no : {".bmp", ".webp", "", ".JPG", "jpg"}) EXPECT_FALSE(isImageExtension(no));
}

TEST(Paths, CleanPath) {
    const struct {
        const char* in;
        const char* out;  // with "/" for the system's own separator
    } cases[] = {
        {"", "."},
        {"a//b", "a/b"},
        {"./a/./b/", "a/b"},
        {"a/../b", "b"},
        {"../a", "../a"},
        {"/../a", "/a"},
        {"a/b/../../..", ".."},
        {"/", "/"},
        {"/x///y.jpg", "/x/y.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), sys(c.out)) << c.in;
    // POSIX: two leading slashes are one root. Windows: they begin "\\server\share".
    if (preferredSeparator() == '/') {
        EXPECT_EQ(cleanPath("//x///y.jpg"), "/x/y.jpg");
    }
}

TEST(Paths, AbsoluteIsWhatNamesOnePlaceWhateverTheWorkingFolder) {
    const struct {
        const char* path;
        bool posix, windows;
    } cases[] = {
        {"/a/b.jpg", true, false},  // Windows: on the current drive
        {"//srv/share/a", true, true}, {"C:\\a\\b.jpg", false, true},
        {"C:/a", false, true},         {"\\\\srv\\share", false, true},
        {"C:a", false, false},  // Windows: the current folder of drive C
        {"\\a", false, false},         {"a/b.jpg", false, false},
        {"./a", false, false},         {"", false, false},
    };
    const bool posix = preferredSeparator() == '/';
    for (const auto& c : cases) EXPECT_EQ(isAbsolutePath(c.path), posix ? c.posix : c.windows) << c.path;
}

TEST(Paths, LeadingDashBecomesRelativeToCurrentFolder) {
    EXPECT_EQ(toolPathArg("-rf.jpg"), "./-rf.jpg");
    EXPECT_EQ(toolPathArg("a/-x.jpg"), "a/-x.jpg");
    EXPECT_EQ(toolPathArg("/abs/-x.jpg"), "/abs/-x.jpg");
}

TEST(OutputPath, ModeFolderAndFormat) {
    TempDir tmp;
    const std::string out = tmp / "out/nested";
    const struct {
        OutputMode mode;
        std::string dir;
        int format;
        const char* in;
        std::string expected;
    } cases[] = {
        {OutputMode::Replace, "", 0, "a/b.jpg", "a/b.jpg"},
        {OutputMode::Replace, "/ignored", 0, "a/b.jpg", "a/b.jpg"},
        {OutputMode::Custom, "", 0, "a/b.jpg", "a/b.jpg"},
        {OutputMode::Custom, out, 0, "a/b.jpg", out + "/b.jpg"},
        {OutputMode::Custom, "", 2, "a/b.JPG", "a/b.webp"},
        {OutputMode::Replace, "", 1, "x.tar.png", "x.tar.webp"},
        {OutputMode::Replace, "", 1, "noext", "noext.webp"},
        {OutputMode::Custom, out, 2, "/p/q.gif", out + "/q.webp"},
        // Formats the page never sends still convert, never overwrite the input.
        {OutputMode::Replace, "", 7, "a.png", "a.webp"},
        // A HEIC photo always becomes a new file: a JPEG, or the WebP asked for.
        {OutputMode::Replace, "", 0, "a/IMG_1.HEIC", "a/IMG_1.jpg"},
        {OutputMode::Replace, "", 3, "a/b.heif", "a/b.jpg"},
        {OutputMode::Custom, out, 0, "/p/c.hif", out + "/c.jpg"},
        {OutputMode::Replace, "", 1, "a/b.heic", "a/b.webp"},
    };
    for (const auto& c : cases) {
        CompressOptions o = DefaultOptions();
        o.OutputMode = c.mode;
        o.OutputDir = c.dir;
        o.Format = static_cast<CompressFormat>(c.format);
        EXPECT_EQ(NewCompressor("lib", o).getOutputPath(c.in), sys(c.expected)) << c.in;
    }
    // It only names the path: the folder is made when the work is planned.
    EXPECT_FALSE(std::filesystem::exists(tmp / "out"));
}
