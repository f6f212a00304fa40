// Prints the script the Windows window gives its page, for the Chromium test.
#include <cstdio>

#include "desktop/win32/page_script.hpp"

int main() {
    const std::string script = glimsor::win::pageStartScript();
    return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() ? 0 : 1;
}
