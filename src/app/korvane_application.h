#pragma once

#include <QApplication>

// The command line that Qt is handed: the program's name and nothing else.
// It must outlive the application, which keeps pointers into it.
struct NameAloneCommandLine {
    NameAloneCommandLine() = default;
    NameAloneCommandLine(const NameAloneCommandLine&) = delete;
    NameAloneCommandLine& operator=(const NameAloneCommandLine&) = delete;

    int argc = 1;
    char name[8] = "korvane";
    char* argv[2] = {name, nullptr};
};

// The program's application object. It is made without the real command line,
// so that none of Qt's own options (-style, -reverse, -title, -platform, ...)
// can change the window; Qt still finds its display and platform in the
// environment. It ties the windows to the desktop entry, so that docks and
// task bars show them under Korvane's name and icon.
class KorvaneApplication : private NameAloneCommandLine, public QApplication {
  public:
    KorvaneApplication();
};

// The desktop entry's id: org.korvane.Korvane.desktop, and the AppStream id.
inline constexpr char kDesktopEntryId[] = "org.korvane.Korvane";
