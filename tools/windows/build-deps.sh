#!/usr/bin/env bash
# Builds the Windows stack for one architecture into the cache, each library from Debian's
# source package, and prints on its last line the CMake prefix path that a build of the whole
# tree needs: Qt with Qt WebKit (whose bin directory holds every DLL), Crypto++, jsoncpp.
#
#   tools/windows/build-deps.sh ARCH CACHE_DIR      (ARCH: i686 or x86_64)
#
# Stack prefixes that are complete already are only looked up, so that a warm run takes seconds.
#
# Each step is a script of its own beside this one and can run alone; a step whose prefix is
# complete is skipped, so a stopped run carries on with the step it stopped in. Each step says
# what it builds and how long it took last time; the times are kept in CACHE_DIR/times.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 ARCH CACHE_DIR   (ARCH: i686 or x86_64)" >&2; exit 2; }
arch="$1"
cache="$2"
mkdir -p "$cache"
started="$(date +%s)"

# The libraries below Qt do not depend on one another (libxslt builds its libxml2 itself).
declare -A prefix
libraries=(icu sqlite libpng libjpeg libxslt openssl cryptopp jsoncpp)
pids=()
for library in "${libraries[@]}"; do
    "$here/build-$library.sh" "$arch" "$cache" > "$cache/.$library-$arch.prefix" &
    pids+=($!)
done
failed=()
for i in "${!libraries[@]}"; do
    wait "${pids[$i]}" || failed+=("${libraries[$i]}")
done
[ ${#failed[@]} -eq 0 ] || { echo "build-deps: failed for $arch: ${failed[*]}" >&2; exit 1; }
for library in "${libraries[@]}"; do
    prefix[$library]="$(tail -n 1 "$cache/.$library-$arch.prefix")"
    rm -f "$cache/.$library-$arch.prefix"
done
# Complete by now: this only looks its prefix up.
prefix[libxml2]="$("$here/build-libxml2.sh" "$arch" "$cache" | tail -n 1)"

qt="$(OPENSSL_PREFIX="${prefix[openssl]}" "$here/build-qt.sh" "$arch" "$cache" full | tail -n 1)"
webkit="$("$here/build-qtwebkit.sh" "$arch" "$cache" "$qt" "${prefix[icu]}" "${prefix[sqlite]}" \
          "${prefix[libpng]}" "${prefix[libjpeg]}" "${prefix[libxml2]}" "${prefix[libxslt]}" | tail -n 1)"
echo "Windows stack for $arch-w64-mingw32 ready after $(($(date +%s) - started)) s:" >&2
for library in "${!prefix[@]}"; do echo "  $library: ${prefix[$library]}" >&2; done
echo "  Qt with Qt WebKit: $webkit" >&2
echo "$webkit;${prefix[cryptopp]};${prefix[jsoncpp]}"
