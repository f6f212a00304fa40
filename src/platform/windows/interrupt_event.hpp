#pragma once
// Windows side of platform/interrupt.hpp: waitable instead of a descriptor.
#include <windows.h>

namespace glimsor::win {

// A manual-reset event, signalled once an interrupt or a stop is requested.
HANDLE interruptEvent();

}  // namespace glimsor::win
