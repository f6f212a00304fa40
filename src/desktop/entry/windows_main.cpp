// Desktop mode on Windows. The window is part of the executable itself (no
// module to load: its libraries are the system's own and cost a command-line
// start nothing), so the shared entry runs it directly.
#include <windows.h>

#include "desktop/app.hpp"
#include "desktop/win32/window.hpp"
#include "desktop/entry/desktop_entry.hpp"
#include "toolset/toolset.hpp"

namespace glimsor {

Result<int> runDesktopModule() {
    // Started from Explorer, the console Windows made for this process alone
    // would stand behind the window all the while: let it go. Started from a
    // console that others share, it stays (and gets the "Error:" lines).
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
    App app = NewApp();
    win::WindowHooks hooks;
    // Windows ends the process once the end of the session has been handled:
    // the tool folder goes first, as it does when the window closes.
    hooks.onSessionEnd = [] { removeToolFolder(); };
    return win::runWindow(app, hooks);
}

}  // namespace glimsor
