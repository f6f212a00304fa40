/*
 * Pins the text FormatSize gives at unit borders, halfway values, negative counts and the largest
 * int64_t.
 */
#include <gtest/gtest.h>

#include "engine/format_size.hpp"

using glimsor::FormatSize;

TEST(FormatSize, UnitFromIntegerQuotientAndHalfToEvenRounding) {
    // 1792 is 1.75 KB and goes up to 1.8, while 1280, 1.25 KB, goes down to 1.2.
    const struct {
        int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 B"},          {1023, "1023 B"},      {-11, "-11 B"},
        {-5000, "-5000 B"},  {1024, "1.0 KB"},      {1280, "1.2 KB"},        // exactly halfway: to the even tenth
        {1536, "1.5 KB"},    {1792, "1.8 KB"},      {1048575, "1024.0 KB"},  // unit chosen before rounding
        {1048576, "1.0 MB"}, {5LL << 40, "5.0 TB"}, {INT64_MAX, "8.0 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.n), c.text) << c.n;
}
