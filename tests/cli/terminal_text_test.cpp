// Names on the terminal: control characters are shown, never obeyed.
#include "common/terminal_text.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/logger.hpp"
#include "support/temp_dir.hpp"

using namespace glimsor;
using namespace testing_support;

TEST(TerminalText, ControlCharactersAreEscapedEverythingElseStays) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"photo 1.jpg", "photo 1.jpg"},
        {"照片-\\x1b.jpg", "照片-\\x1b.jpg"},  // a backslash that is text stays text
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J.jpg", "\\x1b[2J.jpg"},
        {"\x1b]0;pwned\x07.jpg", "\\x1b]0;pwned\\x07.jpg"},
        {"x\n✓ fake.jpg", "x\\n✓ fake.jpg"},
        {"a\rb\tc\x7f", "a\\rb\\tc\\x7f"},
        {"\x1f\x01", "\\x1f\\x01"},
        {"csi\xc2\x9b"
         "2J nel\xc2\x85",
         "csi\\u009b2J nel\\u0085"},                     // C1 controls in UTF-8
        {"\xc2\xa0nbsp \xc2", "\xc2\xa0nbsp \xc2"},      // U+00A0 and a cut-off sequence stay
        {"gbk\xd5\xd5\x80.jpg", "gbk\xd5\xd5\x80.jpg"},  // bytes of a legacy encoding stay
        // ... save a lone 0x9B, the 8-bit CSI; inside a UTF-8 character ("ě") it is no control
        {"a\x9b"
         "2J\xd5\x9b.jpg \xc4\x9b",
         "a\\x9b2J\xd5\x9b.jpg \xc4\x9b"},
        // Bidirectional overrides and isolates: "photo\u202egpj.exe" would show as "photoexe.jpg"
        {"photo\xe2\x80\xae"
         "gpj.exe \xe2\x80\xaa\xe2\x80\xac \xe2\x81\xa6\xe2\x81\xa9",
         "photo\\u202egpj.exe \\u202a\\u202c \\u2066\\u2069"},
        {"\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},  // their neighbours stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeControlChars(c.name), c.shown) << c.shown;
        EXPECT_EQ(hasControlChars(c.name), c.name != c.shown) << c.shown;
    }
}

TEST(TerminalText, LogLineShowsTheNameEscapedOnOneLine) {
    TempDir dir;
    const int saved = ::dup(2);
    const int capture = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(capture, 2);
    LogError("无法从备份恢复原文件: %s", "/p/\x1b[2Jx\n2024/01/01 00:00:00 [ERROR] fake.jpg");
    ::dup2(saved, 2);
    ::close(saved);
    ::close(capture);
    const std::string line = readFile(dir / "err");
    // "YYYY/MM/DD hh:mm:ss " first, then the message.
    ASSERT_GT(line.size(), 20u);
    EXPECT_EQ(line.substr(20), "[ERROR] 无法从备份恢复原文件: /p/\\x1b[2Jx\\n2024/01/01 00:00:00 [ERROR] fake.jpg\n");
}
