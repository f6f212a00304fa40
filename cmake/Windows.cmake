# Settings of the Windows build (cross-built with cmake/toolchain-mingw64.cmake).

enable_language(RC)
# Windows 10 API; narrow Win32 names stay unused (the code calls the W functions).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# Tests run under Wine, each build tree with a Wine prefix of its own, made on
# first use (about 11 s) and then kept.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(GLIMSOR_WINE NAMES wine wine64)
  if(NOT GLIMSOR_WINE)
    message(FATAL_ERROR "Running the Windows tests needs Wine: apt-get install wine wine64")
  endif()
  set(GLIMSOR_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run")
endif()
# Build-tree paths compiled into the tests: Wine shows the Linux root as Z:.
if(CMAKE_CROSSCOMPILING)
  set(GLIMSOR_TARGET_PATH_PREFIX "Z:")
endif()
