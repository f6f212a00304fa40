#include "engine/size_limit.hpp"

#include <cctype>

#include "common/strformat.hpp"

namespace glimsor {

namespace {

long long inKB(int64_t bytes) { return static_cast<long long>(bytes / 1024); }

// Digits ending just before `end`; the position where they begin, or `end` when none.
size_t digitsBefore(const std::string& s, size_t end) {
    size_t at = end;
    while (at > 0 && std::isdigit(static_cast<unsigned char>(s[at - 1]))) --at;
    return at;
}

}  // namespace

std::string sizeLimitSuffix(const CompressOptions& o) {
    if (o.MaxSize > 0 && o.MinSize > 0) return strprintf("_%lld-%lldKB", inKB(o.MinSize), inKB(o.MaxSize));
    if (o.MaxSize > 0) return strprintf("_%lldKB", inKB(o.MaxSize));
    if (o.MinSize > 0) return strprintf("_%lldKB-", inKB(o.MinSize));
    return "";
}

std::string withSizeLimitSuffix(const std::string& base, const CompressOptions& o) {
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return base + sizeLimitSuffix(o);
    return base.substr(0, dot) + sizeLimitSuffix(o) + base.substr(dot);
}

bool hasSizeLimitName(const std::string& base) {
    size_t end = base.find_last_of('.');
    if (end == std::string::npos || end == 0) end = base.size();
    std::string stem = base.substr(0, end);
    if (stem.ends_with('-')) stem.pop_back();  // a lower bound alone
    if (!stem.ends_with("KB")) return false;
    size_t at = digitsBefore(stem, stem.size() - 2);
    if (at == stem.size() - 2) return false;
    if (at > 0 && stem[at - 1] == '-') {
        const size_t from = digitsBefore(stem, at - 1);
        if (from == at - 1) return false;
        at = from;
    }
    return at > 0 && stem[at - 1] == '_';
}

}  // namespace glimsor
