#!/usr/bin/env bash
# Cross-builds jsoncpp as a static library: tools/windows/build-jsoncpp.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
options=(-DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
         -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF -DJSONCPP_WITH_EXAMPLE=OFF
         -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON)
step_begin jsoncpp libjsoncpp "${options[@]}"
cmake_step "${options[@]}"
step_end
