#include "desktop/path_escape.hpp"

#include <cstdint>

namespace glimsor {

namespace {

// The length of the valid UTF-8 sequence at `s[i]` and its code point, or 0
// for a byte that starts none (stray continuation, overlong form, surrogate,
// beyond U+10FFFF, cut short).
size_t utf8Sequence(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<uint8_t>(s[i]);
    size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void appendUtf8(std::string& out, char32_t cp) {
    // Only ever called for U+F780..U+F7FF: three bytes.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
}

bool isEscapeCharacter(char32_t cp) { return cp >= kEscapedByteBase + 0x80 && cp <= kEscapedByteBase + 0xFF; }

template <class Fn>
nlohmann::json mapStrings(nlohmann::json v, Fn fn) {
    if (v.is_string()) return fn(v.get_ref<const std::string&>());
    if (v.is_array() || v.is_object())
        for (auto& item : v) item = mapStrings(std::move(item), fn);
    return v;
}

}  // namespace

std::string escapeForPage(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const size_t len = utf8Sequence(bytes, i, cp);
        if (len > 0 && !isEscapeCharacter(cp)) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        // One byte that starts no sequence, or all bytes of a character that
        // would read as an escape.
        const size_t n = len > 0 ? len : 1;
        for (size_t k = 0; k < n; ++k) appendUtf8(out, kEscapedByteBase + static_cast<uint8_t>(bytes[i + k]));
        i += n;
    }
    return out;
}

std::string unescapeFromPage(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = utf8Sequence(text, i, cp);
        if (len == 0) {  // not from the page's JSON; kept as it is
            out += text[i++];
        } else if (isEscapeCharacter(cp)) {
            out += static_cast<char>(cp - kEscapedByteBase);
            i += len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

nlohmann::json escapeStringsForPage(nlohmann::json value) {
    return mapStrings(std::move(value), [](const std::string& s) { return escapeForPage(s); });
}

nlohmann::json unescapeStringsFromPage(nlohmann::json value) {
    return mapStrings(std::move(value), [](const std::string& s) { return unescapeFromPage(s); });
}

}  // namespace glimsor
