# Common half of the scripts that build one library of the Windows stack (sourced, not run).
#
# A script sets ARCH and CACHE, calls step_begin with the step's name, its Debian source package
# and what else decides its result (options, the prefixes it builds on), builds into $PREFIX from
# $SOURCE in $BUILD_DIR, and calls step_end. The prefix is $CACHE/NAME-VERSION-ARCH-KEY, KEY
# a hash of everything that decides it; a complete prefix is printed and reused at once. The
# source comes from Debian through a private sources list (deb-src lines for the archive that
# serves qtbase5-dev to this machine), so /etc/apt stays untouched.
set -euo pipefail

JOBS="${JOBS:-$(nproc)}"
STEP_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# step_args ARCH CACHE: checks the two arguments every step script takes.
step_args() {
    [ $# -ge 2 ] || { echo "usage: $(basename "$0") ARCH CACHE_DIR   (ARCH: i686 or x86_64)" >&2; exit 2; }
    ARCH="$1"
    CACHE="$2"
    case "$ARCH" in
        i686|x86_64) HOST="$ARCH-w64-mingw32" ;;
        linux) HOST="$(gcc -dumpmachine)" ;;  # tools that a cross build runs on this machine
        *) echo "unknown architecture: $ARCH" >&2; exit 2 ;;
    esac
    mkdir -p "$CACHE"
    CACHE="$(cd "$CACHE" && pwd)"
}

# apt_private_init: the private sources list and package lists, updated at most once an hour.
# Steps run side by side: the list is replaced whole, never seen half written.
apt_private_init() {
    mkdir -p "$CACHE/apt/lists/partial"
    local sources="$CACHE/apt/sources.list" stamp="$CACHE/apt/.updated"
    APT_PRIVATE=(-o "Dir::Etc::SourceList=$sources" -o Dir::Etc::SourceParts=/nonexistent
                 -o "Dir::State::Lists=$CACHE/apt/lists" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
    (
        flock 9
        if [ ! -s "$sources" ] || [ -z "$(find "$stamp" -mmin -60 2>/dev/null)" ]; then
            apt-cache madison qtbase5-dev \
                | awk -F' [|] ' '$3 ~ / Packages$/ { split($3, f, " "); split(f[2], sc, "/");
                      print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " f[1] " " sc[1] " " sc[2] }' \
                | sort -u > "$sources.new"
            [ -s "$sources.new" ] || { echo "no archive serves qtbase5-dev to this machine" >&2; exit 1; }
            mv "$sources.new" "$sources"
            apt-get "${APT_PRIVATE[@]}" -qq update
            touch "$stamp"
        fi
    ) 9> "$CACHE/apt/.lock"
}

# source_version PACKAGE: the version of Debian's source package PACKAGE.
source_version() {
    apt-get "${APT_PRIVATE[@]}" -qq source --print-uris "$1" \
        | awk -v prefix="$1_" '$2 ~ /\.dsc$/ && index($2, prefix) == 1 {
              print substr($2, length(prefix) + 1, length($2) - length(prefix) - 4) }'
}

# unpack_source PACKAGE VERSION: unpacks the source package once into $CACHE/src; prints the tree.
unpack_source() {
    local package="$1" version="$2"
    local tree="$CACHE/src/$package-$version" download="$CACHE/src/download-$package"
    mkdir -p "$CACHE/src"
    (
        flock 9
        if [ ! -f "$tree/.unpacked" ]; then
            rm -rf "$tree" "$download"
            mkdir -p "$download"
            (cd "$download" && apt-get "${APT_PRIVATE[@]}" -qq source --download-only "$package" >&2 \
                && dpkg-source --no-check -x ./*.dsc "$tree" >/dev/null)
            # dpkg-source leaves a copy of the upstream tarballs beside the tree.
            rm -rf "$download" "$CACHE/src/${package}_"*.orig*.tar.*
            touch "$tree/.unpacked"
        fi
    ) 9> "$CACHE/src/.$package.lock"
    echo "$tree"
}

# step_begin NAME PACKAGE [KEY PARTS...]: sets VERSION, SOURCE, PREFIX and BUILD_DIR. When the
# prefix is complete it is printed and the script ends.
step_begin() {
    STEP_NAME="$1"
    local package="$2"
    shift 2
    apt_private_init
    VERSION="$(source_version "$package")"
    [ -n "$VERSION" ] || { echo "$package not found in $CACHE/apt/sources.list" >&2; exit 1; }
    local key
    key="$(printf '%s\n' "$VERSION" "$ARCH" "$@" | sha256sum | cut -c1-12)"
    PREFIX="$CACHE/$STEP_NAME-${VERSION%%-*}-$ARCH-$key"
    if [ -f "$PREFIX/.complete" ]; then
        echo "$PREFIX"
        exit 0
    fi
    STEP_TIMES="$CACHE/times"
    mkdir -p "$STEP_TIMES"
    local last="never built here"
    [ -f "$STEP_TIMES/$STEP_NAME-$ARCH" ] && last="$(cat "$STEP_TIMES/$STEP_NAME-$ARCH") s last time"
    echo "building $STEP_NAME $VERSION for $HOST ($last)" >&2
    STEP_STARTED="$(date +%s)"
    SOURCE="$(unpack_source "$package" "$VERSION")"
    # A build directory that survives a stopped run lets make and ninja carry on where they stopped.
    BUILD_DIR="$CACHE/src/build-$STEP_NAME-$ARCH-$key"
    STEP_LOG="$BUILD_DIR/step.log"
    mkdir -p "$BUILD_DIR"
}

# quietly COMMAND...: runs COMMAND with its output in the step's log; on failure shows its end.
quietly() {
    if ! "$@" >> "$STEP_LOG" 2>&1; then
        echo "$STEP_NAME for $HOST failed in: $*" >&2
        grep -m 20 -B 3 -iE 'error|fatal' "$STEP_LOG" | tail -n 40 >&2 || tail -n 40 "$STEP_LOG" >&2
        echo "(whole log: $STEP_LOG)" >&2
        exit 1
    fi
}

# step_end: marks the prefix complete, records the time taken, removes the build directory.
step_end() {
    touch "$PREFIX/.complete"
    local seconds=$(($(date +%s) - STEP_STARTED))
    echo "$seconds" > "$STEP_TIMES/$STEP_NAME-$ARCH"
    echo "built $STEP_NAME for $HOST in $seconds s" >&2
    rm -rf "$BUILD_DIR"
    echo "$PREFIX"
}

# cmake_step ARGS...: configures $SOURCE, a CMake project, for the target with the stack's
# toolchain and ARGS (unless a stopped run configured it already), builds it and installs it
# into $PREFIX.
cmake_step() {
    [ -f "$BUILD_DIR/CMakeCache.txt" ] || quietly cmake -S "$SOURCE" -B "$BUILD_DIR" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$STEP_TOOLS/deps-toolchain.cmake" -DKPIVRA_MINGW_ARCH="$ARCH" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
    quietly cmake --build "$BUILD_DIR" -j "$JOBS"
    quietly cmake --install "$BUILD_DIR"
}
