#include "engine/logger.hpp"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/terminal_text.hpp"

namespace glimsor {

void LogError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char msg[4096];
    std::vsnprintf(msg, sizeof msg, fmt, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

    // One write per line so that lines from several threads never interleave.
    // Messages name users' files; a name must not drive the terminal or break
    // the line in two.
    std::string line = std::string(stamp) + " [ERROR] " + escapeControlChars(msg) + "\n";
    [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
}

}  // namespace glimsor
