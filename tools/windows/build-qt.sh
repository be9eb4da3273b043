#!/usr/bin/env bash
# Builds Qt's qtbase for mingw-w64 from Debian's own source package with the -posix compilers,
# and installs it into the cache:
#
#   tools/windows/build-qt.sh ARCH CACHE_DIR [core|full]     (ARCH: i686 or x86_64)
#
# core (the default): Core, Gui, Test and the Windows platform plug-in, for the platform layer
# and the growth blocks. full: also Widgets and Network with TLS on OpenSSL, what Qt WebKit and
# the plug-in need; OPENSSL_PREFIX names the OpenSSL for mingw to link (build-openssl.sh).
#
# Prints the installation prefix on its last line. The prefix is keyed by the source
# version, the architecture and the configure options, and is reused when it is complete.
# The source comes through a private sources list (deb-src lines for the archive that serves
# qtbase5-dev to this machine); /etc/apt stays untouched.
set -euo pipefail

arch="$1"
cache="$2"
flavour="${3:-core}"
jobs="${JOBS:-$(nproc)}"
case "$arch" in i686|x86_64) ;; *) echo "unknown architecture: $arch" >&2; exit 2 ;; esac

options=(-opensource -confirm-license -release -shared
         -xplatform win32-g++ -device-option "CROSS_COMPILE=$arch-w64-mingw32-")
case "$flavour" in
    core)
        options+=(-no-widgets -no-opengl -no-dbus -no-icu -no-openssl -no-feature-network
                  -no-feature-tabletevent -no-feature-sql -no-feature-xml -no-feature-concurrent
                  -nomake examples -nomake tests)
        ;;
    full)
        [ -f "${OPENSSL_PREFIX:-}/include/openssl/ssl.h" ] \
            || { echo "full Qt needs OPENSSL_PREFIX: OpenSSL for mingw (build-openssl.sh)" >&2; exit 2; }
        # Debian's tarball lacks wintab.h, which tablet events need.
        options+=(-no-opengl -no-dbus -no-icu -no-feature-tabletevent -no-feature-sql
                  -openssl-linked "OPENSSL_INCDIR=$OPENSSL_PREFIX/include"
                  "OPENSSL_LIBDIR=$OPENSSL_PREFIX/lib" "OPENSSL_LIBS=-lssl -lcrypto"
                  -nomake examples -nomake tests)
        ;;
    *) echo "unknown Qt flavour: $flavour (core or full)" >&2; exit 2 ;;
esac

mkdir -p "$cache/apt/lists/partial" "$cache/src"
# The archive that serves qtbase5-dev here, as deb-src lines.
sources="$cache/apt/sources.list"
apt-cache madison qtbase5-dev \
    | awk -F' [|] ' '$3 ~ / Packages$/ { split($3, f, " "); split(f[2], sc, "/");
                      print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " f[1] " " sc[1] " " sc[2] }' \
    | sort -u > "$sources.new"
[ -s "$sources.new" ] || { echo "no archive serves qtbase5-dev to this machine" >&2; exit 1; }
# Replaced whole: the stack's steps may read it at the same time.
mv "$sources.new" "$sources"
apt_private=(-o "Dir::Etc::SourceList=$sources" -o Dir::Etc::SourceParts=/nonexistent
             -o "Dir::State::Lists=$cache/apt/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
apt-get "${apt_private[@]}" -qq update
version="$(apt-get "${apt_private[@]}" -qq source --print-uris qtbase-opensource-src \
           | sed -n "s/^'[^']*' qtbase-opensource-src_\(.*\)\.dsc .*/\1/p")"
[ -n "$version" ] || { echo "qtbase-opensource-src not found in $sources" >&2; exit 1; }

key="$(printf '%s\n' "$version" "$arch" "${options[@]}" | sha256sum | cut -c1-12)"
prefix="$cache/qt-$version-$arch-$key"
[ "$flavour" = full ] && prefix="$cache/qt-full-$version-$arch-$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

source_dir="$cache/src/qtbase-$version"
if [ ! -f "$source_dir/.unpacked" ]; then
    rm -rf "$source_dir" "$cache/src/download"
    mkdir -p "$cache/src/download"
    (cd "$cache/src/download" && apt-get "${apt_private[@]}" -qq source --download-only qtbase-opensource-src \
        && dpkg-source --no-check -x ./*.dsc "$source_dir")
    # dpkg-source leaves a copy of the upstream tarball beside the tree.
    rm -rf "$cache/src/download" "$cache/src/"qtbase-opensource-src_*.orig.tar.*
    touch "$source_dir/.unpacked"
fi

build_dir="$cache/src/build-$arch-$key"
mkdir -p "$cache/times"
times="$cache/times/qt-$flavour-$arch"
last="never built here"
[ -f "$times" ] && last="$(cat "$times") s last time"
echo "building Qt $version ($flavour) for $arch-w64-mingw32 ($last)" >&2
started="$(date +%s)"
# A configured build directory that survives a stopped run lets make carry on where it stopped.
[ -f "$build_dir/.configured" ] || rm -rf "$build_dir"
rm -rf "$prefix"
mkdir -p "$build_dir"
(
    cd "$build_dir"
    if [ ! -f .configured ]; then
        "$source_dir/configure" -prefix "$prefix" "${options[@]}" > configure.log 2>&1 \
            || { tail -40 configure.log >&2; exit 1; }
        touch .configured
    fi
    make -j "$jobs" > build.log 2>&1 || { grep -m 20 -B 5 -i 'error' build.log >&2; exit 1; }
    make install > install.log 2>&1
)
# The compiler's runtime DLLs, which Qt's DLLs need, go beside them: the prefix's bin directory
# is then the one search path a program needs.
for runtime in libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll; do
    file="$("$arch-w64-mingw32-g++-posix" -print-file-name="$runtime")"
    [ -f "$file" ] && cp "$file" "$prefix/bin/"
done
# OpenSSL's DLLs too, for the same reason, and its program, which tests run.
[ "$flavour" = full ] && cp "$OPENSSL_PREFIX"/bin/lib*.dll "$OPENSSL_PREFIX/bin/openssl.exe" "$prefix/bin/"
touch "$prefix/.complete"
echo "$(($(date +%s) - started))" > "$times"
echo "built Qt ($flavour) for $arch-w64-mingw32 in $(cat "$times") s" >&2
rm -rf "$build_dir"
echo "$prefix"
