#!/usr/bin/env bash
# The real program without a display it can open: one line that names the
# display, and status 1, never Qt's abort.
# Usage: no_display.sh KORVANE
set -uo pipefail
korvane=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# An X display number with no server behind it.
unused=900
while [ -e "/tmp/.X11-unix/X$unused" ] || [ -e "/tmp/.X$unused-lock" ]; do
    unused=$((unused + 1))
done

failures=0
# Each case: the display the line names, then the environment's settings.
check() {
    local named=$1
    shift
    local err status
    err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
              XDG_DATA_HOME="$home" XDG_RUNTIME_DIR="$home" "$@" "$korvane" 2>&1 >/dev/null)
    status=$?
    local lines
    lines=$(printf '%s\n' "$err" | grep -c .)
    if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] ||
        [[ "$err" != "korvane: cannot open the display \"$named\": "* ]]; then
        echo "FAIL: with $* the status was $status and the output:"
        printf '%s\n' "$err"
        failures=$((failures + 1))
    else
        echo "ok: $* -> $err"
    fi
}
check ""
check "" QT_QPA_PLATFORM=xcb
check "" QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-77
check ":$unused" QT_QPA_PLATFORM=xcb DISPLAY=":$unused"
check ":$unused" DISPLAY=":$unused"
exit $((failures > 0))
