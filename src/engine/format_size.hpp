#pragma once
#include <cstdint>
#include <string>

namespace glimsor {

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB" ...: the unit comes from the integer
// quotient, the value is rounded afterwards (halves to even).
std::string FormatSize(int64_t n);

// How much smaller the result is, in percent of the original (0 for an empty
// original): the figure both the command line's lines and the window's rows show.
double savedPercent(int64_t originalSize, int64_t resultSize);

}  // namespace glimsor
