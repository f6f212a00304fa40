#include "common/terminal_text.hpp"

#include <cstdio>

namespace glimsor {

namespace {

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The 8-bit CSI: a terminal that reads 8-bit controls takes this byte alone
// for "ESC [". Inside a UTF-8 character it is an ordinary continuation byte.
constexpr unsigned char kEightBitCsi = 0x9b;

// Length of the valid UTF-8 character at `i` and its code point; 0 when the
// bytes there are no such character.
size_t utf8At(std::string_view s, size_t i, char32_t* cp) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char lead = b(0);
    size_t n;
    char32_t v;
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        n = 2, v = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        n = 3, v = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        n = 4, v = lead & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xc0) != 0x80) return 0;
        v = (v << 6) | (b(k) & 0x3f);
    }
    // Overlong forms and code points past U+10FFFF are no characters.
    if ((n == 3 && v < 0x800) || (n == 4 && (v < 0x10000 || v > 0x10ffff))) return 0;
    *cp = v;
    return n;
}

// C1 controls (which some terminals obey) and the bidirectional embeddings,
// overrides and isolates (which reorder what follows them, so that a name can
// show as another one).
bool isEscapedCodePoint(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

bool hasControlChars(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t n = utf8At(text, i, &cp);
        if (n == 0) {
            if (static_cast<unsigned char>(text[i]) == kEightBitCsi) return true;
            ++i;
            continue;
        }
        if ((n == 1 && isC0OrDel(static_cast<unsigned char>(cp))) || isEscapedCodePoint(cp)) return true;
        i += n;
    }
    return false;
}

std::string escapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[12];
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t n = utf8At(text, i, &cp);
        if (n == 0) {
            // Not UTF-8 (a name in a legacy encoding): left alone, but for the 8-bit CSI.
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == kEightBitCsi) {
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += text[i];
            }
            ++i;
            continue;
        }
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (n == 1 && isC0OrDel(static_cast<unsigned char>(cp))) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            out += buf;
        } else if (isEscapedCodePoint(cp)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

}  // namespace glimsor
