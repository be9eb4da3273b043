# Cross-building for Windows with Debian's mingw-w64 compilers (the -posix thread model, for
# std::thread and std::mutex):
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DKPIVRA_MINGW_ARCH=x86_64 -DCMAKE_PREFIX_PATH=<Qt for mingw>
#
# KPIVRA_MINGW_ARCH is i686 (32-bit, the host's architecture; the default) or x86_64. With
# wine installed the tests run under it: CTest starts every test program through
# tools/windows/wine-test.sh.
set(KPIVRA_MINGW_ARCH "i686" CACHE STRING "Windows architecture: i686 or x86_64")
set_property(CACHE KPIVRA_MINGW_ARCH PROPERTY STRINGS i686 x86_64)
if(NOT KPIVRA_MINGW_ARCH MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "KPIVRA_MINGW_ARCH must be i686 or x86_64, not \"${KPIVRA_MINGW_ARCH}\"")
endif()
set(kpivra_mingw_triplet ${KPIVRA_MINGW_ARCH}-w64-mingw32)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KPIVRA_MINGW_ARCH})
set(CMAKE_C_COMPILER ${kpivra_mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kpivra_mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${kpivra_mingw_triplet}-windres)
# The target's root, and the prefixes of CMAKE_PREFIX_PATH (the cached Windows stack) as roots of
# their own, so that their libraries and headers are found too.
set(CMAKE_FIND_ROOT_PATH /usr/${kpivra_mingw_triplet} ${CMAKE_PREFIX_PATH})
# pkg-config (Crypto++, jsoncpp) sees the target's root and those prefixes only, never this
# machine's own packages.
set(kpivra_pkgconfig_dirs /usr/${kpivra_mingw_triplet}/lib/pkgconfig)
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND kpivra_pkgconfig_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" kpivra_pkgconfig_dirs "${kpivra_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${kpivra_pkgconfig_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
# Programs (moc, rcc) come from the build machine; libraries and headers from the target's root
# and, for packages, also from CMAKE_PREFIX_PATH (Qt for mingw).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The compiler's own runtime goes into each program, so that only Qt's DLLs need a search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

find_program(KPIVRA_WINE wine)
if(KPIVRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/windows/wine-test.sh)
endif()
