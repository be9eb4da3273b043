#!/usr/bin/env bash
# Runs a Windows test program under wine (CTest's emulator for the Windows build). Qt Test's
# output does not reach wine's standard output, so it goes to a file that is printed after.
set -uo pipefail
program="$1"
shift
output="$(mktemp --suffix=.txt)"
trap 'rm -f "$output"' EXIT
wine "$program" "$@" -o "$(winepath -w "$output"),txt"
status=$?
cat "$output"
exit "$status"
