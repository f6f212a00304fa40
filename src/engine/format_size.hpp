#pragma once
#include <cstdint>
#include <string>

namespace glimsor {

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB" ...: the unit comes from the integer
// quotient, the value is rounded afterwards (halves to even).
std::string FormatSize(int64_t n);

}  // namespace glimsor
