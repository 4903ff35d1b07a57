# mingw-w64-x86_64.cmake: cross-builds the Windows program (x86-64) on Debian with MinGW-w64; tests run through wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The -posix thread model: the -win32 one of GCC 12 has no std::thread or std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# COURSEDL_WINDOWS_DEPS: the prefixes build-windows.sh prepared (libcurl, GoogleTest, header-only libraries).
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${COURSEDL_WINDOWS_DEPS})
# Build tools are Linux programs; libraries and headers only ever Windows ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Asio refuses windows.h before its own winsock2.h: these keep every file in step.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# No DLL beside the program: libstdc++, libgcc and winpthread go inside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the .exe files through wine.
# A build that must not start wine (the libraries' own configure checks) sets it empty.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(WINE_PROGRAM NAMES wine wine64 PATHS /usr/bin /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE_PROGRAM}")
  endif()
endif()
