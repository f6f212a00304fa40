// Entry of the desktop module: the window code lives in a shared object that
// the executable loads only when it opens the window, so the command-line mode
// never pays for loading GTK and WebKit.
#include "desktop/desktop.hpp"

extern "C" __attribute__((visibility("default"))) int glimsor_desktop_main() { return glimsor::runGUI(); }
