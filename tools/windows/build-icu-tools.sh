#!/usr/bin/env bash
# Builds ICU for this machine, whose tools (data packaging, converters) a cross build of ICU runs:
#
#   tools/windows/build-icu-tools.sh CACHE_DIR
#
# Prints the build tree on its last line; it is kept whole, as ICU's --with-cross-build needs it.
source "$(dirname "$0")/steplib.sh"
step_args linux "$1"
options=(--disable-tests --disable-samples --disable-extras --disable-layoutex)
step_begin icu-tools icu "${options[@]}"
cd "$BUILD_DIR"
quietly "$SOURCE/source/configure" "${options[@]}"
quietly make -j "$JOBS"
rm -rf "$PREFIX"
mv "$BUILD_DIR" "$PREFIX"
BUILD_DIR="$PREFIX/.nothing-to-remove"
step_end
