#!/usr/bin/env bash
# Runs the tests of a Windows build under wine, in the wine prefix $WINEPREFIX (created when
# missing):
#
#   tools/windows/run-wine-tests.sh BUILD_DIR QT_PREFIX [CTEST ARGS...]
#
# One wine server for the whole run makes each test process start in a fraction of a second.
set -uo pipefail
build="$1"
qt="$2"
shift 2
[ -d "$WINEPREFIX/drive_c" ] || wine wineboot -i > /dev/null 2>&1
wineserver -p
# Qt's DLLs (and the stack's beside them), and the DLLs of the build.
WINEPATH="$(winepath -w "$qt/bin");$(winepath -w "$build/bin")" QT_PLUGIN_PATH="$(winepath -w "$qt/plugins")" \
    ctest --test-dir "$build" --output-on-failure "$@"
status=$?
wineserver -k
exit "$status"
