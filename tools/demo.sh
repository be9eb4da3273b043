#!/usr/bin/env bash
# Starts the reference host with the plug-in and plays the growth service against it.
# usage: tools/demo.sh BUILD_DIR [kpivra-shell options...]
set -euo pipefail

BUILD="$(cd "$1" && pwd)"
shift
DEMO="$BUILD/demo"
KEY_DIR="$DEMO/registry/HKEY_CURRENT_USER/SOFTWARE/Corvanta/Office/6.0/plugins"
ACCESS_CODE="$(sed -n 's/^KPIVRA_ACCESS_CODE:STRING=//p' "$BUILD/CMakeCache.txt")"
PAGE_HOST="$(sed -n 's/^KPIVRA_DEFAULT_PAGE_HOST:STRING=//p' "$BUILD/CMakeCache.txt")"

rm -rf "$DEMO"
mkdir -p "$KEY_DIR"
# Logging on, and short timers so that the demo shows them within seconds.
cat > "$KEY_DIR/kpivra.ini" <<INI
[General]
magic=$ACCESS_CODE
needLog=true
checkUseTimerInterval=2000
countUseTimerInterval=1000
orveluseReportInteval=2000
INI

# The configuration centre names the parent pop-up's page (project 1988, its first module).
cat > "$DEMO/cfx.json" <<JSON
{"projects": {"1988": {"id": 1988, "group": true, "children": [
  {"id": 5001, "data": {"url": "$PAGE_HOST/qxo_statics/qxo_wuzzle/index.html"}}]}}}
JSON

export KPIVRA_IPC_SCOPE="demo"
# The growth service's library arrives a second late: the launch report waits in the queue.
SHELL_ARGS=(--registry "$DEMO/registry" --log "$DEMO/host.log" --telemetry "$DEMO/telemetry.jsonl"
            --data "$DEMO/data" --ktovi-after 1 --reports "$DEMO/reports.jsonl" --cfx "$DEMO/cfx.json")
KTOVI="$BUILD/bin/ktovi"

# With logging on, verified pages are copied into the working directory: keep them in the demo's.
cd "$DEMO"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
    # No display: a scripted run off screen, with a screenshot at the end.
    export QT_QPA_PLATFORM=offscreen
    "$BUILD/bin/kpivra-shell" "${SHELL_ARGS[@]}" --quit-after 6 --screenshot "$DEMO/screenshot.png" \
        --login-bar-close-after 2000 "$@" &
    SHELL_PID=$!
    sleep 2
    # The third message asks the host to remind the user to sign in; the script closes the
    # host's sign-in bar two seconds after it shows, as a user would. The fourth has the page
    # send a bubble to the app-centre, whose stand-in in the shell shows and logs it.
    "$KTOVI" send '{"title":"Welcome","body":"A first message"}' '{"title":"Tip","body":"A second one"}' \
        '{"title":"Keep your work","body":"Your documents on every device","guideLogin":"Sign in to keep your documents in step on all your devices"}' \
        '{"title":"New in the app centre","body":"Templates for your budget","bubble":{"title":"App centre","text":"Twelve new budget templates"}}'
    "$KTOVI" tick
    sleep 1.5
    "$KTOVI" tick
    wait "$SHELL_PID"
    echo "--- host log ($DEMO/host.log)"
    cat "$DEMO/host.log"
    echo "--- reports received by the growth service ($DEMO/reports.jsonl)"
    cat "$DEMO/reports.jsonl" 2>/dev/null || true
    echo "--- tick counter"
    "$KTOVI" cells
    echo "--- screenshot: $DEMO/screenshot.png"
else
    echo "kpivra-shell is starting; from a second terminal, play the growth service:"
    echo "  KPIVRA_IPC_SCOPE=demo $KTOVI send 'a message'   # then watch $DEMO/host.log"
    echo "  KPIVRA_IPC_SCOPE=demo $KTOVI tick"
    exec "$BUILD/bin/kpivra-shell" "${SHELL_ARGS[@]}" "$@"
fi
