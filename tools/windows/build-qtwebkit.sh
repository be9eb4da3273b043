#!/usr/bin/env bash
# Cross-builds Qt WebKit 5.212 (the WebKit1 widgets API, without WebKit2, OpenGL, media,
# printing, the inspector and the tools) from Debian's source package, into a copy of the given
# Qt: Qt's CMake files find a module only inside Qt's own prefix.
#
#   tools/windows/build-qtwebkit.sh ARCH CACHE_DIR QT ICU SQLITE LIBPNG LIBJPEG LIBXML2 LIBXSLT
#
# The arguments after CACHE_DIR are the prefixes of the other steps (build-deps.sh passes them).
# The result is one prefix whose bin directory holds every DLL a program of the stack needs.
source "$(dirname "$0")/steplib.sh"
step_args "$@"
[ $# -eq 9 ] || { echo "usage: $0 ARCH CACHE_DIR QT ICU SQLITE LIBPNG LIBJPEG LIBXML2 LIBXSLT" >&2; exit 2; }
qt="$3" icu="$4" sqlite="$5"
libraries=("$4" "$6" "$7" "$8" "$9")
options=(-DPORT=Qt -DENABLE_WEBKIT2=OFF -DENABLE_WEBGL=OFF -DENABLE_OPENGL=OFF
         -DENABLE_ACCELERATED_2D_CANVAS=OFF -DENABLE_VIDEO=OFF -DENABLE_WEB_AUDIO=OFF
         -DENABLE_LEGACY_WEB_AUDIO=OFF -DENABLE_MEDIA_SOURCE=OFF -DUSE_QT_MULTIMEDIA=OFF
         -DUSE_GSTREAMER=OFF -DENABLE_GEOLOCATION=OFF -DENABLE_DEVICE_ORIENTATION=OFF
         -DENABLE_PRINT_SUPPORT=OFF -DENABLE_INSPECTOR_UI=OFF -DENABLE_TOOLS=OFF
         -DENABLE_API_TESTS=OFF -DENABLE_TEST_SUPPORT=OFF -DENABLE_QT_WEBCHANNEL=OFF
         -DENABLE_NETSCAPE_PLUGIN_API=OFF -DUSE_WOFF2=OFF -DENABLE_XSLT=ON -DUSE_LD_GOLD=OFF)
step_begin qtwebkit qtwebkit-opensource-src "${options[@]}" "$qt" "$sqlite" "${libraries[@]}"

rm -rf "$PREFIX"
# Hard links: Qt WebKit's installation adds files and changes none of Qt's.
cp -al "$qt" "$PREFIX"
rm -f "$PREFIX/.complete"

# pkg-config sees the stack's prefixes and the target's root only, never this machine's.
pkgconfig_dirs="/usr/$HOST/lib/pkgconfig"
for library in "${libraries[@]}"; do pkgconfig_dirs="$pkgconfig_dirs:$library/lib/pkgconfig"; done
export PKG_CONFIG_LIBDIR="$pkgconfig_dirs" PKG_CONFIG_PATH=
prefix_path="$PREFIX"
for library in "${libraries[@]}"; do prefix_path="$prefix_path;$library"; done

# CMake picks a python2.7 shim from the PATH unless told.
cmake_step -DCMAKE_PREFIX_PATH="$prefix_path" -DSQLITE3_SOURCE_DIR="$sqlite" \
    -DPYTHON_EXECUTABLE=/usr/bin/python3 "${options[@]}"

# Every DLL of the stack beside Qt's, so that the prefix's bin is the one search path.
for library in "${libraries[@]}"; do
    find "$library/bin" -maxdepth 1 -name '*.dll' -exec cp {} "$PREFIX/bin/" \;
done
cp "/usr/$HOST/lib/zlib1.dll" "$PREFIX/bin/"
step_end
