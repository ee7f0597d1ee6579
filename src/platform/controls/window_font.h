#pragma once

#include <QFont>

// The one font of Korvane's windows: DejaVu Sans at 11 pixels, the size of the
// small fixed system font that the window was laid out for. The controls have
// fixed pixel sizes, so a desktop's own font (often larger) would cut
// captions and the note off; this font is used whatever the desktop, the
// platform theme or the screen's resolution set.
QFont WindowFont();
