# The Windows cross build: 64-bit Windows programs from Debian's mingw-w64 compiler, with POSIX
# threads (the -win32 flavour has no std::thread or std::mutex), linked statically so that each
# .exe is one file with no DLL of the compiler's runtime beside it. Tests and test discovery run
# under Wine (scripts/wine-run), in a Wine prefix of the build folder's own.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
#
# `make windows` and `make test-windows` do this (docs/building.md).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TIDEWELL_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TIDEWELL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TIDEWELL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TIDEWELL_MINGW_TRIPLET}-windres)

# Libraries and headers of the target are looked for in the mingw-w64 tree only (zlib from
# libz-mingw-w64-dev); programs (wine, gzip) on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TIDEWELL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Every target program (ctest's tests, gtest_discover_tests' listing) runs through Wine with
# the build folder's prefix.
get_filename_component(TIDEWELL_TOOLCHAIN_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TIDEWELL_TOOLCHAIN_ROOT}/scripts/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
