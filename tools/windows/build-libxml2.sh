#!/usr/bin/env bash
# Cross-builds libxml2 as a DLL, without the parts Qt WebKit does not use:
#   tools/windows/build-libxml2.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
options=(-DBUILD_SHARED_LIBS=ON -DLIBXML2_WITH_PYTHON=OFF -DLIBXML2_WITH_ICONV=OFF
         -DLIBXML2_WITH_ICU=OFF -DLIBXML2_WITH_LZMA=OFF -DLIBXML2_WITH_ZLIB=OFF
         -DLIBXML2_WITH_HTTP=OFF -DLIBXML2_WITH_FTP=OFF -DLIBXML2_WITH_TESTS=OFF
         -DLIBXML2_WITH_PROGRAMS=OFF)
step_begin libxml2 libxml2 "${options[@]}"
cmake_step "${options[@]}"
step_end
