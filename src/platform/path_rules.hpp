#pragma once
// The system's path syntax, for the engine's lexical path rules.
#include <cstddef>
#include <string_view>

namespace glimsor {

// '/' on POSIX; '/' and '\' on Windows.
bool isPathSeparator(char c);
// What the system writes between names: '/' on POSIX, '\' on Windows.
char preferredSeparator();
// Length of the leading part of `path` that names a root: "/" on POSIX; on
// Windows "C:\", "C:", "\\server\share\" or "\". 0 for a relative path.
size_t pathRootLength(std::string_view path);

}  // namespace glimsor
