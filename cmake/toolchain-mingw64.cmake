# Cross build for Windows x86-64 with Debian's mingw-w64 (POSIX thread model:
# the win32 model has no std::mutex). Use:
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# The tests then run under Wine (see cmake/Windows.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_glimsor_triple x86_64-w64-mingw32)
# The -posix names: the unsuffixed ones follow whichever variant was installed last.
set(CMAKE_C_COMPILER ${_glimsor_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_glimsor_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_glimsor_triple}-windres)
set(CMAKE_ASM_COMPILER ${_glimsor_triple}-gcc-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${_glimsor_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no libstdc++/libgcc/winpthread DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
