#pragma once
// File names are bytes; the page's strings are Unicode. Every string the bridge
// hands the page passes through escapeForPage and every string it receives
// through unescapeFromPage, so a path that is not valid UTF-8 comes back to the
// backend byte for byte.
//
// A byte that does not belong to a valid UTF-8 sequence becomes the private-use
// character U+F700 + byte (U+F780..U+F7FF). So that the mapping stays
// reversible, a name that really holds one of those characters has the bytes of
// its UTF-8 form escaped the same way. The page knows the range and shows such
// characters readably (see page/format.js).
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace glimsor {

inline constexpr char32_t kEscapedByteBase = 0xF700;

std::string escapeForPage(std::string_view bytes);
std::string unescapeFromPage(std::string_view text);

// The same for every string inside a JSON value (object keys are left alone).
nlohmann::json escapeStringsForPage(nlohmann::json value);
nlohmann::json unescapeStringsFromPage(nlohmann::json value);

}  // namespace glimsor
