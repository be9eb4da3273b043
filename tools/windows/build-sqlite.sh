#!/usr/bin/env bash
# Makes SQLite's amalgamation (sqlite3.c, which Qt WebKit compiles into itself) from Debian's
# source package: tools/windows/build-sqlite.sh ARCH CACHE_DIR
source "$(dirname "$0")/steplib.sh"
step_args "$@"
step_begin sqlite sqlite3 amalgamation
cd "$BUILD_DIR"
quietly "$SOURCE/configure" --disable-tcl
quietly make sqlite3.c
mkdir -p "$PREFIX"
cp sqlite3.c sqlite3.h sqlite3ext.h "$PREFIX/"
step_end
