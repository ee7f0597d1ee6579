#!/usr/bin/env bash
# Runs a test program on an X server of its own (Xvfb), with Qt's X11
# platform, so that it talks to X as the real program does.
# Usage: on_x_server.sh COMMAND [ARGUMENTS...]; status 77 (a skip, for CTest)
# where there is no Xvfb.
set -euo pipefail
if ! command -v xvfb-run >/dev/null; then
    echo "SKIP: xvfb-run is not installed; $(basename "${!#}") is not run on an X server"
    exit 77
fi
export QT_QPA_PLATFORM=xcb
unset QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
# A server number of its own, so that runs side by side do not both take the
# first free one at once.
exec xvfb-run -a -n $((100 + RANDOM % 900)) "$@"
