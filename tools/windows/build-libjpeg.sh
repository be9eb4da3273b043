#!/usr/bin/env bash
# Cross-builds libjpeg-turbo as a DLL (without its SIMD code, which needs nasm):
#   tools/windows/build-libjpeg.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
options=(-DENABLE_SHARED=ON -DENABLE_STATIC=OFF -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF)
step_begin libjpeg libjpeg-turbo "${options[@]}"
cmake_step "${options[@]}"
step_end
