#!/usr/bin/env bash
# Cross-builds libxslt as a DLL on the stack's libxml2: tools/windows/build-libxslt.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
libxml2="$("$STEP_TOOLS/build-libxml2.sh" "$ARCH" "$CACHE" | tail -n 1)"
options=(-DBUILD_SHARED_LIBS=ON -DLIBXSLT_WITH_PYTHON=OFF -DLIBXSLT_WITH_CRYPTO=OFF
         -DLIBXSLT_WITH_TESTS=OFF -DLIBXSLT_WITH_PROGRAMS=OFF)
step_begin libxslt libxslt "${options[@]}" "$libxml2"
cmake_step -DCMAKE_PREFIX_PATH="$libxml2" "${options[@]}"
step_end
