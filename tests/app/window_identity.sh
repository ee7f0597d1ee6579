#!/usr/bin/env bash
# The real program on an X server: its window carries the desktop entry's
# class, and Qt's own options on the command line change nothing, neither the
# title nor a pixel of the window. Usage: window_identity.sh KORVANE MAKE_DEMO_DRIVE
set -euo pipefail
korvane=$1
make_demo=$2
for tool in xvfb-run xdotool xprop xwd; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed; the real window's identity is not tested"
        exit 77
    fi
done
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
"$make_demo" "$demo" >/dev/null

# The tests run offscreen; this one needs a real X window.
export QT_QPA_PLATFORM=xcb
unset QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
# A server number of its own, so that runs side by side (another checkout's
# tests) do not both take the first free one at once.
xvfb-run -a -n $((100 + RANDOM % 900)) bash -c '
    set -u
    demo=$1
    korvane=$2
    failed=0
    program=
    end() { [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null; program=; }
    trap end EXIT

    # Starts the program with the given arguments, waits for Form1 and
    # writes the window id, its class and its pixels to $demo/$tag.*.
    shot() {
        tag=$1
        shift
        (cd "$demo" && exec env KORVANE_DRIVES="$demo/drives" "$korvane" "$@") &
        program=$!
        window=
        for i in $(seq 1 50); do
            window=$(xdotool search --name "^Form1$" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
            sleep 0.2
        done
        if [ -z "$window" ]; then
            echo "korvane $* showed no Form1 window"
            end
            return 1
        fi
        xprop -id "$window" WM_CLASS > "$demo/$tag.class"
        # The window has settled once two pictures of it agree.
        xwd -silent -id "$window" > "$demo/$tag.xwd"
        for i in $(seq 1 20); do
            sleep 0.2
            xwd -silent -id "$window" > "$demo/$tag.next"
            cmp -s "$demo/$tag.xwd" "$demo/$tag.next" && break
            mv "$demo/$tag.next" "$demo/$tag.xwd"
        done
        end
    }

    echo "QWidget { background: red; }" > "$demo/red.qss"
    shot plain || exit 1
    expected="WM_CLASS(STRING) = \"korvane\", \"org.korvane.Korvane\""
    if [ "$(cat "$demo/plain.class")" != "$expected" ]; then
        echo "window class: $(cat "$demo/plain.class"), not $expected"
        failed=1
    fi

    for options in "-title Hacked" "-qwindowtitle Hacked" "-reverse" "-style windows" \
                   "-platform offscreen" "-name hacked" "-geometry 200x100+40+40" \
                   "-qwindowgeometry 200x100+40+40" "-stylesheet $demo/red.qss"; do
        # shellcheck disable=SC2086
        shot options $options || { failed=1; continue; }
        if [ "$(cat "$demo/options.class")" != "$expected" ]; then
            echo "korvane $options: window class $(cat "$demo/options.class")"
            failed=1
        fi
        if ! cmp -s "$demo/plain.xwd" "$demo/options.xwd"; then
            echo "korvane $options: the window looks different"
            failed=1
        fi
    done
    exit $failed
' _ "$demo" "$korvane"
echo "the window keeps its class, title and looks whatever the command line says"
