#!/usr/bin/env bash
# Cross-builds OpenSSL as DLLs (Qt's TLS and QSslSocket, which Qt WebKit's network code uses):
#   tools/windows/build-openssl.sh ARCH CACHE_DIR
# On i686 without assembler: OpenSSL's 32-bit perlasm output does not assemble for PE.
source "$(dirname "$0")/steplib.sh"
step_args "$@"
case "$ARCH" in
    x86_64) options=(mingw64) ;;
    i686) options=(mingw no-asm) ;;
esac
options+=(shared no-tests)
step_begin openssl openssl "${options[@]}"
cd "$BUILD_DIR"
quietly "$SOURCE/Configure" "${options[@]}" --cross-compile-prefix="$HOST-" --prefix="$PREFIX" --libdir=lib
quietly make -j "$JOBS" build_sw
quietly make install_sw
step_end
