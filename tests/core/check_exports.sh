#!/bin/sh
# The plug-in library must export exactly its two functions.
set -eu
exports="$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')"
expected="AcceptHostMessage onKtoviSdkStateChange "
if [ "$exports" != "$expected" ]; then
    echo "exports of $1: $exports"
    echo "expected:       $expected"
    exit 1
fi
echo "exports: $exports"
