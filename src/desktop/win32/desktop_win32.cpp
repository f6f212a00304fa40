// Desktop mode on Windows: the App behind the WebView2 window.
#include <windows.h>

#include "desktop/app.hpp"
#include "desktop/desktop.hpp"
#include "desktop/win32/window.hpp"

namespace glimsor {

int runGUI() {
    // Started from Explorer, the console Windows made for this process alone
    // would stand behind the window all the while: let it go. Started from a
    // console that others share, it stays (and gets the "Error:" lines).
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
    App app = NewApp();
    return win::runWindow(app);
}

}  // namespace glimsor
