#include "common/terminal_text.hpp"

#include <cstdio>

namespace glimsor {

namespace {

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }
// The UTF-8 form of U+0080..U+009F is 0xC2 followed by 0x80..0x9F.
bool isC1At(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]) == 0xc2 && i + 1 < s.size() &&
           static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

}  // namespace

bool hasControlChars(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
        if (isC0OrDel(static_cast<unsigned char>(text[i])) || isC1At(text, i)) return true;
    return false;
}

std::string escapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isC0OrDel(c)) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else if (isC1At(text, i)) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += buf;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace glimsor
