#!/usr/bin/env bash
# Runs the tests of a Windows build under wine, in the wine prefix $WINEPREFIX (created when
# missing):
#
#   tools/windows/run-wine-tests.sh BUILD_DIR QT_PREFIX [CTEST ARGS...]
#
# One wine server for the whole run makes each test process start in a fraction of a second.
# With KPIVRA_WINE_PREFIX_PER_TEST=1, $WINEPREFIX is only the template of each test's own
# prefix (wine-test.sh), so that tests keep their registry keys apart.
set -uo pipefail
build="$1"
qt="$2"
shift 2
[ -d "$WINEPREFIX/drive_c" ] || wine wineboot -i > /dev/null 2>&1
if [ "${KPIVRA_WINE_PREFIX_PER_TEST:-0}" = 1 ]; then
    # The build's paths are compiled in as POSIX paths, which wine finds on drive Z: only when
    # the current directory is there: temporary files (test directories, the working
    # directories of the processes they start) go to Z: too, not to C:.
    temp="$build/wine-temp"
    mkdir -p "$temp"
    for variable in TEMP TMP; do
        wine reg add 'HKCU\Environment' /v "$variable" /d "$(winepath -w "$temp")" /f > /dev/null 2>&1
    done
    wineserver -w
    export KPIVRA_WINE_TEMPLATE="$WINEPREFIX"
else
    wineserver -p
fi
# Qt's DLLs (and the stack's beside them), and the DLLs of the build.
WINEPATH="$(winepath -w "$qt/bin");$(winepath -w "$build/bin")" QT_PLUGIN_PATH="$(winepath -w "$qt/plugins")" \
    ctest --test-dir "$build" --output-on-failure "$@"
status=$?
[ -n "${KPIVRA_WINE_TEMPLATE:-}" ] || wineserver -k
exit "$status"
