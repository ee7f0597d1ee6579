#!/usr/bin/env bash
# The real program as a screen reader sees it over AT-SPI: an X server and a
# D-Bus session of its own, and drive_list_atspi.py as the reader.
# Usage: drive_list_atspi.sh KORVANE MAKE_DEMO_DRIVE
set -euo pipefail
korvane=$1
make_demo=$2
for tool in xvfb-run dbus-run-session xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; the drive list is not read over AT-SPI"
        exit 77
    fi
done
# The system's Python, which the Debian package of pyatspi is made for,
# before whatever python3 comes first on the path.
python=
for candidate in /usr/bin/python3 python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c "import pyatspi" 2>/dev/null; then
        python=$candidate
        break
    fi
done
if [ -z "$python" ]; then
    echo "SKIP: no python3 with pyatspi; the drive list is not read over AT-SPI"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$make_demo" "$demo" >/dev/null

unset QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
# A server number of its own, so that runs side by side do not both take the
# first free one at once. The session bus's own chatter is left out.
xvfb-run -a -n $((100 + RANDOM % 900)) \
    dbus-run-session -- "$python" "$here/drive_list_atspi.py" "$korvane" "$demo" 2> >(grep -v "^dbus-daemon" >&2)
