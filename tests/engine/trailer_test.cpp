/*
 * Checks on real files in a temporary folder how IsCompressed recognises the mark at a file's end
 * and how markCompressed appends it.
 */
#include <gtest/gtest.h>

#include "engine/trailer.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(Trailer, RecognisesOnlyTheLastElevenBytes) {
    TempDir tmp;
    const std::string mark(kTrailer.begin(), kTrailer.end());
    // ten.jpg lacks only the mark's first byte, and similar.jpg is eleven bytes long but differs,
    // so neither a partial match nor the length is enough.
    const struct {
        const char* name;
        std::string content;
        bool compressed;
    } cases[] = {
        {"exact.jpg", mark, true},
        {"ten.jpg", mark.substr(1), false},
        {"after-data.txt", "image bytes" + mark, true},
        {"mark-then-more.png", mark + "x", false},
        {"empty.gif", "", false},
        {"similar.jpg", std::string("\x01GLIMSOR_V1"), false},
    };
    for (const auto& c : cases) {
        writeFile(tmp / c.name, c.content);
        EXPECT_EQ(IsCompressed(tmp / c.name), c.compressed) << c.name;
    }
    // A missing file and a folder both answer false rather than throw.
    EXPECT_FALSE(IsCompressed(tmp / "missing.jpg"));
    EXPECT_FALSE(IsCompressed(tmp.path()));
}

TEST(Trailer, MarkAppendsEachTimeAndNeverCreates) {
    TempDir tmp;
    writeFile(tmp / "a.png", "data");
    ASSERT_TRUE(markCompressed(tmp / "a.png"));
    ASSERT_TRUE(markCompressed(tmp / "a.png"));
    const std::string mark(kTrailer.begin(), kTrailer.end());
    // The second call doesn't look for an existing mark, so four data bytes are followed by two
    // marks.
    EXPECT_EQ(readFile(tmp / "a.png"), "data" + mark + mark);
    EXPECT_TRUE(IsCompressed(tmp / "a.png"));

    EXPECT_FALSE(markCompressed(tmp / "missing.png"));
    EXPECT_FALSE(exists(tmp / "missing.png"));
}
