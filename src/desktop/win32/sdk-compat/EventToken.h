// WebView2.h includes <EventToken.h> by the name Windows' SDK gives it;
// mingw-w64 ships the same declarations as <eventtoken.h>.
#pragma once
#include <eventtoken.h>
