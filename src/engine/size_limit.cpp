/*
 * Writes the limits of a run into a file name and recognises such names again. The writing and the
 * reading side must agree on the order of the parts, their units and the "_" before each, so a
 * change to sizeLimitSuffix needs the same change in the matching cut function. The cut functions
 * work backwards from the end of the stem and leave it untouched when their part is absent.
 */
#include "engine/size_limit.hpp"

#include <cctype>

#include "common/strformat.hpp"

namespace glimsor {

namespace {

// Rounds down, so a limit of 1500 bytes is written as 1 and one under 1024 as 0.
long long inKB(int64_t bytes) { return static_cast<long long>(bytes / 1024); }

// Digits ending just before `end`; the position where they begin, or `end` when none.
size_t digitsBefore(const std::string& s, size_t end) {
    size_t at = end;
    while (at > 0 && std::isdigit(static_cast<unsigned char>(s[at - 1]))) --at;
    return at;
}

// Each cuts its part off the end of `stem` when it is there, and says so.
bool cutSizePart(std::string& stem) {
    // In "photo_20-40KB" the scan finds 40, then the hyphen, then 20, and cuts at the "_" to leave
    // "photo". Positions found in this copy also hold in the stem, because only its end was
    // shortened.
    std::string s = stem;
    if (s.ends_with('-')) s.pop_back();  // a lower bound alone
    if (!s.ends_with("KB")) return false;
    size_t at = digitsBefore(s, s.size() - 2);
    if (at == s.size() - 2) return false;
    if (at > 0 && s[at - 1] == '-') {
        const size_t from = digitsBefore(s, at - 1);
        if (from == at - 1) return false;
        at = from;
    }
    if (at == 0 || s[at - 1] != '_') return false;
    stem.resize(at - 1);
    return true;
}

bool cutDpiPart(std::string& stem) {
    if (!stem.ends_with("dpi")) return false;
    const size_t at = digitsBefore(stem, stem.size() - 3);
    if (at == stem.size() - 3 || at == 0 || stem[at - 1] != '_') return false;
    stem.resize(at - 1);
    return true;
}

bool cutDimensionsPart(std::string& stem) {
    const size_t h = digitsBefore(stem, stem.size());
    if (h == stem.size() || h == 0 || stem[h - 1] != 'x') return false;
    const size_t w = digitsBefore(stem, h - 1);
    if (w == h - 1 || w == 0 || stem[w - 1] != '_') return false;
    stem.resize(w - 1);
    return true;
}

}  // namespace

std::string sizeLimitSuffix(const CompressOptions& o) {
    std::string s;
    if (hasResize(o)) s += strprintf("_%dx%d", o.ResizeWidth, o.ResizeHeight);
    if (o.MaxSize > 0 && o.MinSize > 0)
        s += strprintf("_%lld-%lldKB", inKB(o.MinSize), inKB(o.MaxSize));
    else if (o.MaxSize > 0)
        s += strprintf("_%lldKB", inKB(o.MaxSize));
    else if (o.MinSize > 0)
        s += strprintf("_%lldKB-", inKB(o.MinSize));
    if (o.Dpi > 0) s += strprintf("_%ddpi", o.Dpi);
    return s;
}

std::string withSizeLimitSuffix(const std::string& base, const CompressOptions& o) {
    const size_t dot = base.find_last_of('.');
    // A name whose only dot comes first has no extension here: ".jpg" becomes ".jpg_200KB".
    // hasSizeLimitName splits names by the same rule.
    if (dot == std::string::npos || dot == 0) return base + sizeLimitSuffix(o);
    return base.substr(0, dot) + sizeLimitSuffix(o) + base.substr(dot);
}

bool hasSizeLimitName(const std::string& base) {
    size_t end = base.find_last_of('.');
    if (end == std::string::npos || end == 0) end = base.size();
    std::string stem = base.substr(0, end);
    // The parts come in the order the suffix writes them: cut from the end.
    const bool dpi = cutDpiPart(stem);
    const bool size = cutSizePart(stem);
    const bool dimensions = cutDimensionsPart(stem);
    return dpi || size || dimensions;
}

}  // namespace glimsor
