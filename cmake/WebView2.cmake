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

# Its headers, quiet (they are not ours), with a shim for a name mingw-w64 spells in lower case.
add_library(glimsor_webview2_sdk INTERFACE)
target_include_directories(glimsor_webview2_sdk SYSTEM INTERFACE
  "${GLIMSOR_WEBVIEW2_SDK}/include" "${PROJECT_SOURCE_DIR}/src/desktop/win32/sdk-compat")
target_compile_options(glimsor_webview2_sdk INTERFACE -Wno-unknown-pragmas)
