#include "korvane_application.h"

KorvaneApplication::KorvaneApplication() : QApplication(argc, argv) {
    const QString id = QString::fromLatin1(kDesktopEntryId);
    // The Wayland app id comes from the desktop file name; Qt's X11 window
    // class from the application name.
    setDesktopFileName(id);
    setApplicationName(id);
}
