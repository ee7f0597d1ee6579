#include "no_display.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

// The context's strings are Qt's own literals, which outlive the hold.
struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

QtMessageHandler previousHandler = nullptr;
QList<HeldMessage>* held = nullptr;
QString namedDisplay;

[[noreturn]] void CannotOpen(const QString& display, const QString& why) {
    std::fprintf(stderr, "korvane: cannot open the display \"%s\": %s\n",
                 display.toLocal8Bit().constData(), why.toLocal8Bit().constData());
    std::fflush(stderr);
    // Qt is part made; nothing of it is taken down.
    std::_Exit(1);
}

// Qt gives up on its platform with a fatal message, which would abort.
void HoldOrEnd(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        CannotOpen(namedDisplay, QStringLiteral("no connection could be made to it"));
    }
    held->append({type, context.file, context.line, context.function, context.category, text});
}

// The platform Qt will use: the first of QT_QPA_PLATFORM's, without options.
QString PlatformName() {
    const QString first = qEnvironmentVariable("QT_QPA_PLATFORM").section(u';', 0, 0);
    return first.section(u':', 0, 0).trimmed();
}

} // namespace

void ExitUnlessADisplayIsNamed() {
    const QString platform = PlatformName();
    const QString x11 = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (platform.isEmpty()) {
        if (x11.isEmpty() && wayland.isEmpty()) {
            CannotOpen(QString(), QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set"));
        }
        namedDisplay = x11.isEmpty() ? wayland : x11;
    } else if (platform == u"xcb") {
        if (x11.isEmpty()) {
            CannotOpen(QString(), QStringLiteral("DISPLAY is not set"));
        }
        namedDisplay = x11;
    } else if (platform.startsWith(u"wayland")) {
        // Without WAYLAND_DISPLAY, Wayland clients look for "wayland-0".
        namedDisplay = wayland.isEmpty() ? QStringLiteral("wayland-0") : wayland;
    } else {
        return; // offscreen, a framebuffer, VNC...: nothing to open
    }
    held = new QList<HeldMessage>;
    previousHandler = qInstallMessageHandler(HoldOrEnd);
}

void DisplayOpened() {
    if (!held) {
        return;
    }
    qInstallMessageHandler(previousHandler);
    for (const HeldMessage& message : *held) {
        const QMessageLogContext context(message.file, message.line, message.function,
                                         message.category);
        qt_message_output(message.type, context, message.text);
    }
    delete held;
    held = nullptr;
}
