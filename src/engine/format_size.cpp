/*
 * Turns byte counts into short size text and a saving in percent.
 */
#include "engine/format_size.hpp"

#include "common/strformat.hpp"

namespace glimsor {

std::string FormatSize(int64_t n) {
    if (n < 1024) return strprintf("%lld B", static_cast<long long>(n));
    int64_t divisor = 1024;
    int unit = 0;
    // Even the largest int64_t takes five rounds, so unit ends at 5 ("E") and divisor at 2^60,
    // without overflow.
    for (int64_t q = n / 1024; q >= 1024; q /= 1024) {
        divisor *= 1024;
        ++unit;
    }
    return strprintf("%.1f %cB", static_cast<double>(n) / static_cast<double>(divisor), "KMGTPE"[unit]);
}

double savedPercent(int64_t originalSize, int64_t resultSize) {
    if (originalSize < 1) return 0;
    // Negative when the result grew: 200 to 250 bytes gives -25.
    return static_cast<double>(originalSize - resultSize) / static_cast<double>(originalSize) * 100.0;
}

}  // namespace glimsor
