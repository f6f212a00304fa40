# The WebView2 SDK for the Windows window: headers, the x64 loader DLL and the
# licence that travels with it, restored from NuGet by scripts/webview2-sdk.sh
# (pinned version, SHA-256 checked) into build/webview2-sdk. Never committed.
include_guard(GLOBAL)

set(GLIMSOR_WEBVIEW2_SDK "${PROJECT_SOURCE_DIR}/build/webview2-sdk" CACHE PATH
    "Folder of the restored WebView2 SDK (include/, x64/WebView2Loader.dll, LICENSE.txt)")
set(GLIMSOR_WEBVIEW2_LOADER "${GLIMSOR_WEBVIEW2_SDK}/x64/WebView2Loader.dll")
set(GLIMSOR_WEBVIEW2_LICENSE "${GLIMSOR_WEBVIEW2_SDK}/LICENSE.txt")
foreach(_file include/WebView2.h x64/WebView2Loader.dll LICENSE.txt)
  if(NOT EXISTS "${GLIMSOR_WEBVIEW2_SDK}/${_file}")
    message(FATAL_ERROR "${GLIMSOR_WEBVIEW2_SDK}/${_file} is missing: restore the WebView2 SDK first "
                        "with scripts/webview2-sdk.sh (scripts/setup.sh runs it).")
  endif()
endforeach()

# Its headers, quiet (they are not ours). WebView2.h includes <EventToken.h> by
# the name Windows' own headers use; mingw-w64 ships the same declarations as
# <eventtoken.h>, so a one-line forwarding header is written into the build tree.
set(_webview2_compat "${CMAKE_BINARY_DIR}/webview2-compat")
file(WRITE "${_webview2_compat}/EventToken.h" "#pragma once\n#include <eventtoken.h>\n")
add_library(glimsor_webview2_sdk INTERFACE)
target_include_directories(glimsor_webview2_sdk SYSTEM INTERFACE
  "${GLIMSOR_WEBVIEW2_SDK}/include" "${_webview2_compat}")
target_compile_options(glimsor_webview2_sdk INTERFACE -Wno-unknown-pragmas)
