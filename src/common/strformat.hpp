#pragma once
// printf-style formatting into a std::string (GCC 12 has no <format>).
#include <string>

namespace glimsor {

[[gnu::format(printf, 1, 2)]] std::string strprintf(const char* fmt, ...);

}  // namespace glimsor
