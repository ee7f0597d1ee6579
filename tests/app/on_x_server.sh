#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb), with Qt's X11
# platform, so that it talks to X as the real program does.
# Usage: on_x_server.sh TEST [ARGUMENTS...]
set -euo pipefail
if ! command -v xvfb-run >/dev/null; then
    echo "SKIP: xvfb-run is not installed; $(basename "$1") is not run on an X server"
    exit 0
fi
export QT_QPA_PLATFORM=xcb
unset QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
# A server number of its own, so that runs side by side do not both take the
# first free one at once.
exec xvfb-run -a -n $((100 + RANDOM % 900)) "$@"
