#!/bin/sh
# The plug-in DLL must be named kpivra.dll, be built for the expected architecture and export
# exactly its two functions by their plain names. On 32-bit Windows the message export is
# stdcall: each of its returns removes the five 32-bit arguments (ret $0x14).
#
#   check_exports_pe.sh OBJDUMP DLL ARCH      (ARCH: i686 or x86_64)
set -eu
objdump="$1" dll="$2" arch="$3"
status=0
fail() { echo "$*"; status=1; }

[ "$(basename "$dll")" = kpivra.dll ] || fail "file name: $(basename "$dll"), expected kpivra.dll"

case "$arch" in
    i686) format=pei-i386 ;;
    x86_64) format=pei-x86-64 ;;
    *) echo "unknown architecture: $arch"; exit 2 ;;
esac
actual_format="$("$objdump" -f "$dll" | sed -n 's/.*file format //p')"
[ "$actual_format" = "$format" ] || fail "format: $actual_format, expected $format"

# The name pointer table lists every export by name, one "[ n] name" line each.
exports="$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' \
           | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')"
expected="AcceptHostMessage onKtoviSdkStateChange "
[ "$exports" = "$expected" ] || fail "exports: $exports, expected: $expected"

if [ "$arch" = i686 ]; then
    returns="$("$objdump" -d --no-show-raw-insn --disassemble='_AcceptHostMessage@20' "$dll" \
               | grep -E '^[[:space:]]*[0-9a-f]+:[[:space:]]+ret' || true)"
    if [ -z "$returns" ]; then
        fail "no stdcall AcceptHostMessage (_AcceptHostMessage@20) in $dll"
    elif echo "$returns" | grep -qv 'ret[[:space:]]*\$0x14$'; then
        fail "AcceptHostMessage returns without removing its 20 bytes of arguments:"
        echo "$returns"
    fi
fi
[ "$status" -ne 0 ] || echo "$(basename "$dll") ($format) exports: $exports"
exit "$status"
