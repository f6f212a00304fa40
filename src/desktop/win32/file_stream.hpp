#pragma once
// A read-only IStream over a file that is already open, for the web view to
// read a picture from on its own threads: agile (free-threaded, as WebView2
// wants the streams it reads off the UI thread), reading at its own position,
// and closing the file when the last reference goes.
#include <windows.h>
#include <objidl.h>

#include <cstdint>

#include "desktop/win32/com_handler.hpp"
#include "platform/file.hpp"

namespace glimsor::win {

// The stream over `file`, `size` bytes long, positioned at its start.
ComPtr<IStream> streamOverFile(File file, int64_t size);

}  // namespace glimsor::win
