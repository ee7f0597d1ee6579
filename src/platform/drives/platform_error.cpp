#include "platform_error.h"

#include <cstring>

PlatformError::PlatformError(int number, QString description)
    : number_(number), description_(std::move(description)), what_(description_.toStdString()) {}

QString PathForMessage(const QString& path) {
    constexpr qsizetype kMaxShown = 160;
    QString shown = path;
    if (shown.size() > kMaxShown) {
        shown = shown.left(kMaxShown / 2) + QStringLiteral("...") + shown.right(kMaxShown / 2);
    }
    // Control characters would garble the message box; show them as codes.
    QString printable;
    printable.reserve(shown.size());
    for (QChar c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            printable += QStringLiteral("^%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            printable += c;
        }
    }
    return QStringLiteral("\"%1\"").arg(printable);
}

QString ReasonOf(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

PlatformError SystemError(int number, const QString& what, const QString& path) {
    return PlatformError(
        number, QStringLiteral("%1 %2: %3.").arg(what, PathForMessage(path), ReasonOf(number)));
}

QString ShellQuoted(const QString& word) {
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}
