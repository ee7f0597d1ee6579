"""What a screen reader learns of the drive list over AT-SPI: the selected
drive as the box's text and as the one selected line of its list, before and
after the user picks another drive with the keyboard.

Run inside an X server and a D-Bus session of its own:
drive_list_atspi.py KORVANE DEMO_FOLDER"""
import os
import subprocess
import sys
import time

import pyatspi

korvane, demo = (os.path.abspath(argument) for argument in sys.argv[1:3])
# Bounds on waiting for the program, not on how fast it is.
BOUND = 30


def wait_for(what, read, needed=True):
    end = time.monotonic() + BOUND
    while True:
        found = read()
        if found:
            return found
        if time.monotonic() > end:
            if needed:
                sys.exit(f"FAIL: no {what} within {BOUND} s")
            return None
        time.sleep(0.1)


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=BOUND, stdout=subprocess.PIPE)


def drive_list(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return pyatspi.findDescendant(
                app, lambda o: o.getRole() == pyatspi.ROLE_COMBO_BOX and o.name == "Drive")
    return None


def reading(box):
    """The box's text and the names of the selected lines of its list."""
    try:
        text = box.queryText().getText(0, -1)
    except NotImplementedError:
        text = None
    lines = box[0]
    selected = [lines[i].name for i in range(lines.childCount)
                if lines[i].getState().contains(pyatspi.STATE_SELECTED)]
    return text, selected


environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   KORVANE_DRIVES=os.path.join(demo, "drives"))
# Started in c:, so c: is the drive shown.
program = subprocess.Popen([korvane], cwd=os.path.join(demo, "c"), env=environment)
failures = []
try:
    box = wait_for("drive list named Drive over AT-SPI", lambda: drive_list(program.pid))
    entries = [box[0][i].name for i in range(box[0].childCount)]
    print(f"lines of the list: {entries}")
    if len(entries) < 2 or not entries[0].startswith("c: ["):
        sys.exit(f"FAIL: the demo drive should list c: and another drive, not {entries}")

    # The keyboard starts in the drive list; Down picks the next drive.
    window = wait_for("Form1 window", lambda: subprocess.run(
        ["xdotool", "search", "--name", "^Form1$"], stdout=subprocess.PIPE,
        text=True).stdout.split())[0]
    xdo("windowfocus", "--sync", window)
    for key, expected in (("", entries[0]), ("Down", entries[1]), ("Up", entries[0])):
        if key:
            xdo("key", key)
            # Either reading may be what is wrong; the other shows the key
            # arrived.
            wait_for(f"change after {key}", lambda: reading(box) != previous, needed=False)
        text, selected = reading(box)
        print(f"after {key or 'the start'}: text {text!r}, selected line {selected}")
        if text != expected:
            failures.append(f"after {key or 'the start'} the box's text is {text!r}, "
                            f"not {expected!r}")
        if selected != [expected]:
            failures.append(f"after {key or 'the start'} the list's selected lines are "
                            f"{selected}, not [{expected!r}]")
        if box.name != "Drive":
            failures.append(f"the box is named {box.name!r}, not 'Drive'")
        previous = text, selected
finally:
    program.kill()
    program.wait()

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
