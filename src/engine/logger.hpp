#pragma once
#include <string>

#include "common/error.hpp"

namespace glimsor {

// One line on standard error: "YYYY/MM/DD hh:mm:ss [ERROR] message", with the
// message's control characters (line breaks included) shown escaped.
[[gnu::format(printf, 1, 2)]] void LogError(const char* fmt, ...);

// For walkTree: a folder whose entries could not be listed was passed over.
void logUnreadableFolder(const std::string& folder, const Error& why);

}  // namespace glimsor
