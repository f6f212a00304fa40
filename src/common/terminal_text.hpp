#pragma once
// File names reach terminals: a name holding control characters could clear
// the screen, retitle the window or forge a line of output. Such characters
// are shown as escapes instead; every other byte passes unchanged, so names
// without control characters print exactly as they are.
#include <string>
#include <string_view>

namespace glimsor {

// C0 controls and DEL become "\n", "\r", "\t" or "\xHH"; the C1 controls
// (U+0080 to U+009F, which some terminals obey) become "\u0080" to "\u009f",
// and the bidirectional overrides (U+202A to U+202E, U+2066 to U+2069, which
// make a name show in another order) "\u202a" and so on. Bytes that are not
// UTF-8 are left alone, so names in legacy encodings show as they are, save
// a lone 0x9B (the 8-bit form of "ESC ["), which becomes "\x9b".
std::string escapeControlChars(std::string_view text);
bool hasControlChars(std::string_view text);

}  // namespace glimsor
