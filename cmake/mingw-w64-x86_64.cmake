# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix compiler:
# the -win32 one has no std::thread). Everything is linked statically, so the
# .exe needs no DLL beside the system's own; the tests run under wine.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VARNIX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VARNIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VARNIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VARNIX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VARNIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A dynamically linked .exe fails under wine without a word when the mingw
# runtime DLLs are not on its path; a static one runs anywhere.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Runs the Windows test programs on this machine.
find_program(VARNIX_WINE NAMES wine wine64)
if(VARNIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNIX_WINE})
endif()
