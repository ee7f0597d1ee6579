/*
 * Finds paths with one regular expression and rebuilds the text around them, copying what lies
 * between unchanged and gluing each match grapheme by grapheme.
 */
#include "unbroken_paths.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace {

constexpr QChar kWordJoiner(0x2060);
constexpr QChar kNoBreakSpace(0x00a0);

// Joins at grapheme boundaries only, so no joiner splits a surrogate pair or
// a letter from its accent.
QString Glued(QStringView path) {
    QString glued;
    // Room for a joiner between any two characters: n characters need at most n - 1.
    glued.reserve(path.size() * 2);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, path.data(), int(path.size()));
    qsizetype start = 0;
    // The finder gives -1 past the last boundary, which ends the loop.
    for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
        if (start > 0) {
            glued += kWordJoiner;
        }
        const QStringView grapheme = path.sliced(start, end - start);
        glued += grapheme == u" " ? QString(kNoBreakSpace) : grapheme.toString();
        start = end;
    }
    return glued;
}

} // namespace

QString KeepPathsWhole(const QString& text) {
    // The quoted form comes first, so a quoted path keeps its spaces; the lookbehind leaves the
    // slash in "and/or" alone.
    static const QRegularExpression path(
        QStringLiteral(R"((["'])(?:[A-Za-z]:|/).*?\1|(?<![\w:])(?:[A-Za-z]:[\\/]|/)\S*)"));
    QString result;
    qsizetype done = 0;
    for (const QRegularExpressionMatch& match : path.globalMatch(text)) {
        result += QStringView(text).sliced(done, match.capturedStart() - done);
        result += Glued(match.capturedView());
        done = match.capturedEnd();
    }
    result += QStringView(text).sliced(done);
    return result;
}
