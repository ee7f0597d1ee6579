#include "platform_error.h"

#include <cerrno>
#include <cstring>

// what_ is converted from the member description_, not from the parameter, which has been moved
// from by then.
PlatformError::PlatformError(int number, QString description)
    : number_(number), description_(std::move(description)), what_(description_.toStdString()) {}

QString PathForMessage(const QString& path) {
    constexpr qsizetype kMaxShown = 160;
    QString shown = path;
    if (shown.size() > kMaxShown) {
        // A path of 200 characters keeps its first 80 and last 80.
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

QString WrittenReasonOf(int number) {
    // The host's words for these name neither the disk nor what to do.
    QString plain;
    switch (number) {
    case ENOSPC:
        plain = QStringLiteral("the disk is full");
        break;
    case EDQUOT:
        plain = QStringLiteral("the disk is full as far as this user's quota goes");
        break;
    case EFBIG:
        plain = QStringLiteral("the file would be larger than that disk, or this user, may have");
        break;
    default:
        return ReasonOf(number);
    }
    return QStringLiteral("%1 (%2)").arg(plain, ReasonOf(number));
}

PlatformError SystemError(int number, const QString& what, const QString& path) {
    return PlatformError(
        number,
        QStringLiteral("%1 %2: %3.").arg(what, PathForMessage(path), WrittenReasonOf(number)));
}

QString ShellQuoted(const QString& word) {
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}
