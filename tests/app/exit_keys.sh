#!/usr/bin/env bash
# The real program under Xvfb: Alt+X ends it at once, also while Text2 has the
# focus or the drive list is dropped down, and writes nothing. Usage: exit_keys.sh KORVANE MAKE_DEMO_DRIVE
set -euo pipefail
korvane=$1
make_demo=$2
for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; the exit keys of the real program are not tested"
        exit 0
    fi
done
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$make_demo" "$demo" >/dev/null
before=$(cd "$demo" && find . -type f -exec md5sum {} + | sort)

# The tests run offscreen; this one needs a real X window.
export QT_QPA_PLATFORM=xcb
xvfb-run -a bash -c '
    # Starts the program, runs "$1" to press keys, then presses Alt+X; the
    # program must end.
    ends() {
        (cd "$demo" && exec env KORVANE_DRIVES="$demo/drives" "$korvane") &
        program=$!
        window=
        for i in $(seq 1 50); do
            window=$(xdotool search --name "^Form1$" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
            sleep 0.2
        done
        [ -n "$window" ] || { echo "no Form1 window"; kill $program; return 1; }
        xdotool windowfocus --sync "$window"
        "$1" || { kill $program; return 1; }
        # To whatever has the keyboard: the window, or the open drive list.
        xdotool key alt+x
        for i in $(seq 1 50); do
            kill -0 $program 2>/dev/null || { wait $program; return $?; }
            sleep 0.1
        done
        echo "Alt+X did not end the program ($2)"
        kill $program
        return 1
    }
    demo=$1
    korvane=$2
    # Tab from Drive1 to Text2 (focus index 11).
    to_text2() {
        xdotool key --window "$window" --delay 30 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab
    }
    # Alt+Down drops the drive list down, a window of its own; wait until it shows.
    open_drive_list() {
        xdotool key --window "$window" alt+Down
        for i in $(seq 1 50); do
            xdotool search --onlyvisible --pid "$program" 2>/dev/null | grep -qvx "$window" && return
            sleep 0.1
        done
        echo "the drive list did not drop down"
        return 1
    }
    ends to_text2 "from Text2" || exit 1
    ends open_drive_list "with the drive list open" || exit 1
' _ "$demo" "$korvane"

after=$(cd "$demo" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || { echo "the program wrote on its way out"; exit 1; }
echo "Alt+X ended the program and nothing was written"
