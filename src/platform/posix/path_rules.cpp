/*
 * Treats '/' as the sole separator: "/a" has root length 1, "a" 0.
 */
#include "platform/path_rules.hpp"

namespace glimsor {

bool isPathSeparator(char c) { return c == '/'; }
char preferredSeparator() { return '/'; }
size_t pathRootLength(std::string_view path) { return !path.empty() && path.front() == '/' ? 1 : 0; }

}  // namespace glimsor
