#pragma once
// File names reach terminals: a name holding control characters could clear
// the screen, retitle the window or forge a line of output. Such characters
// are shown as escapes instead; every other byte passes unchanged, so names
// without control characters print exactly as they are.
#include <string>
#include <string_view>

namespace glimsor {

// C0 controls and DEL become "\n", "\r", "\t" or "\xHH"; the C1 controls
// (U+0080 to U+009F, which some terminals obey) become "\u0080" to "\u009f".
// Bytes that are not UTF-8 are left alone: names in legacy encodings show as today.
std::string escapeControlChars(std::string_view text);
bool hasControlChars(std::string_view text);

}  // namespace glimsor
