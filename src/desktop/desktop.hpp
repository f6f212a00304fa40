#pragma once

namespace glimsor {

// Opens the window and blocks until it is closed. Returns the exit status.
int runGUI();

}  // namespace glimsor
