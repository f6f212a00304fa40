#pragma once
// How the executable enters desktop mode. Three files, one per way in:
//   linux_loader.cpp     Linux: loads the window module stored in the executable
//   gtk_module_main.cpp  the module's own entry, which runs the GTK window
//   windows_main.cpp     Windows: the window is part of the executable
#include "common/error.hpp"

namespace glimsor {

// Runs the window and returns its exit status.
Result<int> runDesktopModule();

}  // namespace glimsor
