#include "engine/logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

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
    const std::tm local = localTime(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

    // One write per line so that lines from several threads never interleave.
    std::string line = std::string(stamp) + " [ERROR] " + msg + "\n";
    (void)writeStandardError(line);
}

void logUnreadableFolder(const std::string& folder, const Error& why) {
    LogError("无法读取目录, 已跳过: %s: %s", folder.c_str(), why.text.c_str());
}

}  // namespace glimsor
