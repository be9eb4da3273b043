#!/usr/bin/env bash
# Runs a Windows test program under wine (CTest's emulator for the Windows build). Qt Test's
# output does not reach wine's standard output, so it goes to a file that is printed after.
#
# With KPIVRA_WINE_TEMPLATE set (a booted wine prefix), the test gets a prefix of its own, a
# copy of that one (hard links but for the registry files) with its own wine server, and so a
# registry of its own: on POSIX each test has a registry root of its own, and tests run side
# by side.
set -uo pipefail
program="$1"
shift
output="$(mktemp --suffix=.txt)"
cleanup() { rm -f "$output"; }
if [ -n "${KPIVRA_WINE_TEMPLATE:-}" ]; then
    prefix_dir="$(mktemp -d -p "$(dirname "$KPIVRA_WINE_TEMPLATE")" wineprefix.XXXXXX)"
    export WINEPREFIX="$prefix_dir/prefix"
    cp -al "$KPIVRA_WINE_TEMPLATE" "$WINEPREFIX"
    # The wine server rewrites the registry files in place: those are copies of their own.
    for file in "$KPIVRA_WINE_TEMPLATE"/*.reg "$KPIVRA_WINE_TEMPLATE"/.update-timestamp; do
        [ -f "$file" ] && cp --remove-destination "$file" "$WINEPREFIX/"
    done
    cleanup() { wineserver -k 2>/dev/null; rm -rf "$prefix_dir" "$output"; }
fi
trap cleanup EXIT
wine "$program" "$@" -o "$(winepath -w "$output"),txt"
status=$?
cat "$output"
exit "$status"
