# Cross build for 64-bit Windows with Debian's mingw-w64, on Linux:
#   cmake -S windows -B build-win32 --toolchain "$PWD/cmake/mingw-w64-x86_64.cmake"
# The posix thread model of the compilers is the one whose libstdc++ has
# std::thread and std::mutex. The programs link libgcc, libstdc++ and
# winpthreads statically, so they import only the system's DLLs. Test
# programs run through Wine, in the build directory's own prefix
# (scripts/wine-prefix). The toolchain path must be absolute.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(KORVANE_MINGW_SYSROOT /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH ${KORVANE_MINGW_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest, gtest_discover_tests and add_test(COMMAND <target>) run Windows
# programs through this. Debian's own Python, started without site
# packages, costs about 10 ms per run.
get_filename_component(_korvane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/python3 -S ${_korvane_root}/scripts/wine-prefix run ${CMAKE_BINARY_DIR})
