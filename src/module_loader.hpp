#pragma once
#include "common/error.hpp"

namespace glimsor {

// Loads the window code from the executable and runs it; returns its exit status.
Result<int> runDesktopModule();

}  // namespace glimsor
