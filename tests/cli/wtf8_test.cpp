// Windows names as UTF-8 inside the program: every name, valid UTF-16 or not,
// comes back exactly, and no two names become one.
#include "common/wtf8.hpp"

#include <gtest/gtest.h>

using namespace glimsor;

TEST(Wtf8, EveryNameComesBackExactlyAndStaysDistinct) {
    const std::u16string names[] = {
        u"photo.jpg",
        u"照片.png",
        u"\U0001F600.gif",                // a pair: one character of four bytes
        std::u16string(u"a\xD800.jpg"),   // lone high surrogate
        std::u16string(u"a\xDC00.jpg"),   // lone low surrogate
        std::u16string(u"\xDC00\xD800"),  // a low before a high: two lone ones
        u"a\xFFFD.jpg",                   // the replacement character, as a real name
    };
    std::vector<std::string> seen;
    for (const auto& n : names) {
        const std::string bytes = wtf8FromUtf16(n);
        EXPECT_EQ(utf16FromWtf8(bytes), n);
        for (const auto& other : seen) EXPECT_NE(bytes, other);
        seen.push_back(bytes);
    }
    EXPECT_EQ(wtf8FromUtf16(u"\xD800"), "\xED\xA0\x80");
    EXPECT_EQ(wtf8FromUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
    // Bytes no name of the system gives: U+FFFD each.
    EXPECT_EQ(utf16FromWtf8("a\xFF"
                            "b\xC0\xAF"),
              u"a\xFFFD"
              u"b\xFFFD\xFFFD");
}
