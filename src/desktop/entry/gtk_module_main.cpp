// The window code lives in a module that the executable loads from memory only
// when it opens the window (linux_loader.cpp), so the command-line mode
// never pays for loading GTK and WebKit. This is the module's entry.
#include "desktop/app.hpp"
#include "desktop/gtk/window.hpp"

extern "C" __attribute__((visibility("default"))) int glimsor_desktop_main() {
    glimsor::App app = glimsor::NewApp();
    return glimsor::runWindow(app);
}
