#!/usr/bin/env bash
# Cross-builds Crypto++ as a static library with its own cross makefile:
#   tools/windows/build-cryptopp.sh ARCH CACHE_DIR
# The headers are installed as Debian installs them, under include/crypto++, with
# include/cryptopp naming the same directory.
source "$(dirname "$0")/steplib.sh"
step_args "$@"
# Random numbers from CNG (BCryptGenRandom, Windows Vista and later), which wine implements too;
# wine prefixes lack the CryptoAPI provider that Crypto++ asks for below Windows 8.
flags="-DNDEBUG -O2 -pipe -DUSE_MS_CNGAPI"
step_begin cryptopp libcrypto++ "$flags"
# The makefile builds in the source tree: a copy of it keeps the shared source clean.
cp -a "$SOURCE/." "$BUILD_DIR/"
cd "$BUILD_DIR"
quietly make -f GNUmakefile-cross -j "$JOBS" static CXX="$HOST-g++-posix" AR="$HOST-ar" \
    RANLIB="$HOST-ranlib" CXXFLAGS="$flags"
mkdir -p "$PREFIX/include/crypto++" "$PREFIX/lib/pkgconfig"
cp ./*.h "$PREFIX/include/crypto++/"
ln -s crypto++ "$PREFIX/include/cryptopp"
cp libcryptopp.a "$PREFIX/lib/"
cat > "$PREFIX/lib/pkgconfig/libcrypto++.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Crypto++
Description: Crypto++ class library of cryptographic schemes
Version: ${VERSION%%+*}
Libs: -L\${libdir} -lcryptopp -lbcrypt
Cflags: -I\${includedir} -DUSE_MS_CNGAPI
PC
step_end
