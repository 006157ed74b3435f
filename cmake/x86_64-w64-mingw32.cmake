# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (GCC, posix thread model), used by
# scripts/build-windows.sh:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
#         [-DOMBREL_WINDOWS_LIBS_DIR=<prefix of the MinGW builds of libpng and libjpeg-turbo>]
#
# Every program and the plug-in carry the whole compiler runtime (libgcc, libstdc++, winpthreads): they
# import Windows' own DLLs only, so nothing of MinGW needs to be installed beside them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OMBREL_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex as C++17 has them (Debian also ships a win32 model).
set(CMAKE_C_COMPILER ${OMBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${OMBREL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OMBREL_MINGW_TRIPLET})
if(OMBREL_WINDOWS_LIBS_DIR)
    list(APPEND CMAKE_FIND_ROOT_PATH "${OMBREL_WINDOWS_LIBS_DIR}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC on Win64 cannot align the stack beyond 16 bytes, so 32-byte AVX values it keeps on the stack may be
# misaligned; the assembler turns every aligned vector move into an unaligned one, which is as fast on any
# processor with AVX (the AVX2 build of the signal chain is chosen at run time).
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Release binaries without symbols, as they are shipped: the tests run exactly what goes into the zip.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# Test programs run under Wine on the build machine (tests/windows/wine-run.sh sets up its prefix).
get_filename_component(OMBREL_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${OMBREL_WINE_RUN}" "${CMAKE_BINARY_DIR}/wine")
