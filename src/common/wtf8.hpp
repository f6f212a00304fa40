#pragma once
// Windows names are UTF-16 that need not be valid: a lone surrogate is a
// legal name. Inside the program names are UTF-8; a lone surrogate is then
// written as the three bytes UTF-8 would give its code unit (the generalised
// form known as WTF-8), so that every name comes back exactly as it was and
// two names never become one.
#include <string>
#include <string_view>

namespace glimsor {

std::string wtf8FromUtf16(std::u16string_view units);
// Bytes that are not UTF-8 (nor a lone surrogate so written) become U+FFFD,
// which no name that the system gave us holds in that place.
std::u16string utf16FromWtf8(std::string_view bytes);

}  // namespace glimsor
