#include "platform/arguments.hpp"

// windows.h (through wide.hpp) first: shellapi.h depends on it.
#include "platform/windows/wide.hpp"

#include <shellapi.h>

namespace glimsor {

std::vector<std::string> programArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(win::toUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

}  // namespace glimsor
