#pragma once

// Qt's X11 and Wayland platforms end the process with abort() when they find
// no display, after a page about reinstalling the application. Korvane says
// instead, in one line, which display it could not open, and exits with
// status 1.

// Before the application is made: exits where DISPLAY and WAYLAND_DISPLAY
// are both unset (or DISPLAY is, for the X11 platform alone), and otherwise
// holds back Qt's messages until DisplayOpened(), so that a display that is
// named but cannot be reached ends the program the same way.
void ExitUnlessADisplayIsNamed();

// Once the application is made: Qt's messages go out as before, the held ones
// first.
void DisplayOpened();
