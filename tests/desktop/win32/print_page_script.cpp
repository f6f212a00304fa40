// Prints the script the Windows window gives its page, for the Chromium test.
#include <cstdio>

#include "desktop/win32/page_script.hpp"

int main() {
    auto script = glimsor::win::pageStartScript();
    if (!script) {
        std::fprintf(stderr, "%s\n", script.error().text.c_str());
        return 1;
    }
    return std::fwrite(script->data(), 1, script->size(), stdout) == script->size() ? 0 : 1;
}
