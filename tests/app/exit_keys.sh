#!/usr/bin/env bash
# The real program under Xvfb: Alt+X ends it, also while Text2 has the focus
# or the drive list is dropped down, and writes nothing.
# Usage: exit_keys.sh KORVANE MAKE_DEMO_DRIVE TABS_TO_TEXT2
#
# Nothing here waits a fixed time for a result: windows are awaited with
# xdotool's --sync, the program's end with wait, each under a wide bound
# that only a hang reaches, so a loaded machine makes the test slower, never
# failed.
set -euo pipefail
korvane=$1
make_demo=$2
tabs=$3
for tool in xvfb-run xdotool timeout; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; the exit keys of the real program are not tested"
        exit 77
    fi
done
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$make_demo" "$demo" >/dev/null
before=$(cd "$demo" && find . -type f -exec md5sum {} + | sort)

# The tests run offscreen; this one needs a real X window.
export QT_QPA_PLATFORM=xcb
# A server number of its own, so that runs side by side (another checkout's
# tests) do not both take the first free one at once.
xvfb-run -a -n $((100 + RANDOM % 900)) bash -c '
    set -uo pipefail
    bound=60
    # Every xdotool call is checked; one that fails ends the run, named.
    xdo() {
        timeout "$bound" xdotool "$@" && return
        echo "xdotool $* failed with status $?"
        return 1
    }
    # Starts the program, runs "$1" to press keys, then presses Alt+X; the
    # program must end, with status 0.
    ends() {
        (cd "$demo" && exec env KORVANE_DRIVES="$demo/drives" timeout "$bound" "$korvane") &
        program=$!
        window=$(xdo search --sync --name "^Form1$" | head -n 1) && [ -n "$window" ] ||
            { echo "no Form1 window ($2)"; kill $program; wait $program; return 1; }
        xdo windowfocus --sync "$window" || { kill $program; wait $program; return 1; }
        "$1" || { kill $program; wait $program; return 1; }
        # To whatever has the keyboard: the window, or the open drive list.
        xdo key alt+x || { kill $program; wait $program; return 1; }
        wait $program
        status=$?
        case $status in
        0) return 0 ;;
        124) echo "Alt+X did not end the program ($2)" ;;
        *) echo "the program ended with status $status ($2)" ;;
        esac
        return 1
    }
    demo=$1
    korvane=$2
    tabs=$3
    # Tab from Drive1, where the focus starts, to Text2.
    to_text2() {
        local keys=()
        for ((i = 0; i < tabs; i++)); do keys+=(Tab); done
        xdo key --delay 30 "${keys[@]}"
    }
    # Alt+Down drops the drive list down, a window of its own; the test goes
    # on once that shows. xdotool cannot await "a window other than this
    # one", so it is looked for until it shows or the bound is reached.
    open_drive_list() {
        local pid deadline
        pid=$(xdo getwindowpid "$window") || return 1
        xdo key alt+Down || return 1
        deadline=$((SECONDS + bound))
        while ((SECONDS < deadline)); do
            xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qvx "$window" && return
            sleep 0.1
        done
        echo "the drive list did not drop down"
        return 1
    }
    ends to_text2 "from Text2" || exit 1
    ends open_drive_list "with the drive list open" || exit 1
' _ "$demo" "$korvane" "$tabs"

after=$(cd "$demo" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || { echo "the program wrote on its way out"; exit 1; }
echo "Alt+X ended the program and nothing was written"
