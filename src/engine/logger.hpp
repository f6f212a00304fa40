#pragma once

namespace glimsor {

// One line on standard error: "YYYY/MM/DD hh:mm:ss [ERROR] message", with the
// message's control characters (line breaks included) shown escaped.
[[gnu::format(printf, 1, 2)]] void LogError(const char* fmt, ...);

}  // namespace glimsor
