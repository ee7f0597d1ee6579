/*
 * Finds paths in the raw message, then escapes the text between and inside matches piece by piece,
 * so the pattern sees real quotes and the added spans stay markup.
 */
#include "unbroken_paths.h"

#include <QRegularExpression>

namespace {

QString Escaped(QStringView text) {
    // Line breaks go in after escaping, which would otherwise turn their tags into visible text.
    return text.toString().toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

} // namespace

QString KeepPathsWhole(const QString& text) {
    // The lookbehind keeps the slash in "and/or" from starting a path.
    static const QRegularExpression path(QStringLiteral(
        R"("(?:[A-Za-z]:|/)[^"]*"|'(?:[A-Za-z]:|/)(?:[^']|'\\'')*'|(?<![\w:])(?:[A-Za-z]:[\\/]|/)\S*)"));
    QString result;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : path.globalMatch(text)) {
        result += Escaped(QStringView(text).sliced(done, match.capturedStart() - done));
        result += QStringLiteral("<span style=\"white-space: nowrap\">") +
                  Escaped(match.capturedView()) + QStringLiteral("</span>");
        done = match.capturedEnd();
    }
    // Without a match, done is still 0 and this takes the whole message.
    result += Escaped(QStringView(text).sliced(done));
    return result;
}
