#!/usr/bin/env bash
# Cross-builds libpng as a DLL on the mingw zlib: tools/windows/build-libpng.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
options=(-DPNG_SHARED=ON -DPNG_STATIC=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF)
step_begin libpng libpng1.6 "${options[@]}"
cmake_step "${options[@]}"
step_end
