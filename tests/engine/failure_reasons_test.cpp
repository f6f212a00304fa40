// A failure's text names the user's files: never the name the tools read the
// input by ("/dev/fd/N") nor the private work folder or its work file.
#include <gtest/gtest.h>

#include "engine/compressor.hpp"
#include "engine/user_paths.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(FailureReasons, ToolAndWorkNamesBecomeTheUsersPaths) {
    // The name the tools read by, the photo it stands for, and the result's path. The work folder
    // is not passed, so it has to be recognised by its name.
    const UserPaths names{"/dev/fd/5", "/photos/a.png", "/out/a.png"};
    // /dev/fd/57 begins with /dev/fd/5 but is another name, so a match must not be followed by a
    // digit. The work folder alone becomes the folder holding it, its work file becomes the
    // result's path, and a bare `work` counts only as a whole word: not in `network`, `works` or
    // `workers`.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"error: cannot open /dev/fd/5 for reading", "error: cannot open /photos/a.png for reading"},
        {"/dev/fd/5: not a PNG\n/dev/fd/5", "/photos/a.png: not a PNG\n/photos/a.png"},
        {"open /dev/fd/57: bad", "open /dev/fd/57: bad"},  // another descriptor
        {"lock /out/.glimsor-work-a1B2c3: Resource temporarily unavailable",
         "lock /out: Resource temporarily unavailable"},
        {"write /out/.glimsor-work-a1B2c3/work: No space left", "write /out/a.png: No space left"},
        {"Error! Cannot open output file 'work'", "Error! Cannot open output file '/out/a.png'"},
        {"gifsicle: work: No space left on device", "gifsicle: /out/a.png: No space left on device"},
        {"network framework works; workers", "network framework works; workers"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(withUserPaths(c.text, names), c.expected) << c.text;

    const Error wrapped =
        Error::wrap("pngquant 压缩失败: /dev/fd/5\nexit status 1", Error::plain("read /dev/fd/5: I/O error"));
    const Error shown = withUserPaths(wrapped, names);
    EXPECT_EQ(shown.text, "pngquant 压缩失败: /photos/a.png\nexit status 1");
    // Stops here when the rewriting lost the cause, which the next line dereferences.
    ASSERT_TRUE(shown.cause);
    EXPECT_EQ(shown.cause->text, "read /photos/a.png: I/O error");
    EXPECT_FALSE(isLeftAsIs(shown));

    // A file left as it is on purpose stays so through wrapping and rewriting.
    const Error declined = Error::wrap("/dev/fd/5: kept", leftAsIs("JPEG 保持原样: /dev/fd/5"));
    // The rewriting has to keep the mark on the outer error and on its cause, while the cause's
    // text still gets the user's path.
    const Error declinedShown = withUserPaths(declined, names);
    EXPECT_TRUE(isLeftAsIs(declinedShown));
    EXPECT_TRUE(isLeftAsIs(*declinedShown.cause));
    EXPECT_EQ(declinedShown.cause->text, "JPEG 保持原样: /photos/a.png");
}

// The real tools on files that are not what their names say.
TEST(FailureReasons, RealToolFailuresNameTheInput) {
    const struct {
        const char* name;
        int format;
    } cases[] = {{"broken.png", 0}, {"broken.gif", 0}, {"broken.png", 2}, {"broken.gif", 1}};
    for (const auto& c : cases) {
        // Both output modes run in a fresh folder, so nothing from one pass can reach the next.
        for (bool custom : {false, true}) {
            TempDir tmp;
            const std::string in = tmp / c.name;
            // Six hundred letters x open with no image signature, so the extension is wrong in
            // each case.
            writeFile(in, std::string(600, 'x'));
            CompressOptions o = DefaultOptions();
            o.Format = static_cast<CompressFormat>(c.format);
            if (custom) {
                o.OutputMode = OutputMode::Custom;
                o.OutputDir = tmp / "out";
            }
            auto r = NewCompressor(GLIMSOR_TOOL_FOLDER, o).Compress(in);
            ASSERT_FALSE(r) << c.name;
            const std::string& text = r.error().text;
            EXPECT_EQ(text.find("/dev/fd/"), std::string::npos) << text;
            EXPECT_EQ(text.find("/proc/self/fd/"), std::string::npos) << text;
            EXPECT_EQ(text.find(".glimsor-work-"), std::string::npos) << text;
            EXPECT_EQ(readFile(in), std::string(600, 'x'));
        }
    }
}
