/*
 * Converts names between UTF-16 and the program's byte form, keeping lone surrogates intact in
 * both directions. Each direction reads one code point at a time and passes it to an append helper
 * that knows nothing of validity; pairing surrogates and refusing bad bytes is left to the two
 * public functions.
 */
#include "common/wtf8.hpp"

namespace glimsor {

namespace {

bool isHigh(char16_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool isLow(char16_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// Makes no exception for surrogates: the three-byte branch is what writes a lone one.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 leaves 0xf600 here, whose upper ten bits give 0xd83d and lower ten 0xde00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xd800 + (cp >> 10));
        out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    }
}

}  // namespace

std::string wtf8FromUtf16(std::u16string_view units) {
    std::string out;
    // Enough for the worst case: a single unit takes at most three bytes, and a pair takes four
    // for its two units.
    out.reserve(units.size() * 3);
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            ++i;
        } else {
            appendUtf8(out, u);  // a lone surrogate too: its own three bytes
        }
    }
    return out;
}

std::u16string utf16FromWtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            n = 1, cp = lead;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            n = 2, cp = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            n = 3, cp = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            n = 4, cp = lead & 0x07;
        }
        bool ok = n > 0 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            ok = (b & 0xc0) == 0x80;
            cp = (cp << 6) | (b & 0x3f);
        }
        // Refuses overlong forms, which would give one character several spellings, and values
        // past the last code point. Surrogates pass on purpose.
        ok = ok && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10ffff));
        // A high and a low surrogate written one after the other stand for one
        // character: a pair, which wtf8FromUtf16 never writes that way.
        if (ok && n == 3 && cp >= 0xd800 && cp <= 0xdbff && i + 6 <= s.size()) {
            // The three bytes passed down are too few for this check to run again, so the
            // recursion is one level deep. For ED A0 BD ED B8 80 the high half is refused and
            // becomes three U+FFFD, and the low half is then read as a lone 0xde00.
            const auto next = utf16FromWtf8(s.substr(i + 3, 3));
            if (next.size() == 1 && isLow(next[0])) ok = false;
        }
        if (!ok) {
            out += u'\xfffd';
            // Moves on by a single byte, so a good character right after a broken one is still
            // found.
            ++i;
            continue;
        }
        appendUtf16(out, cp);
        i += n;
    }
    return out;
}

}  // namespace glimsor
