#!/usr/bin/env bash
# Cross-builds ICU (Qt WebKit's Unicode support) as DLLs: tools/windows/build-icu.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
tools="$("$STEP_TOOLS/build-icu-tools.sh" "$CACHE" | tail -n 1)"
options=(--enable-shared --disable-static --disable-tests --disable-samples --disable-extras
         --disable-layoutex --disable-tools)
step_begin icu icu "${options[@]}" "$tools"
cd "$BUILD_DIR"
quietly "$SOURCE/source/configure" --host="$HOST" --with-cross-build="$tools" --prefix="$PREFIX" "${options[@]}"
quietly make -j "$JOBS"
quietly make install
step_end
