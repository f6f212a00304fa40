#include "engine/logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/terminal_text.hpp"
#include "engine/messages.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace glimsor {

void LogError(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char msg[4096];
    std::vsnprintf(msg, sizeof msg, fmt, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    std::tm local = localTime(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

    // One write per line so that lines from several threads never interleave.
    // Messages name users' files; a name must not drive the terminal or break
    // the line in two.
    std::string line = std::string(stamp) + " [ERROR] " + escapeControlChars(msg) + "\n";
    (void)writeStandardError(line);
}

void logUnreadableFolder(const std::string& folder, const Error& why) {
    LogError(kUnreadableFolder, folder.c_str(), why.text.c_str());
}

}  // namespace glimsor
