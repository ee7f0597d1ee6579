/*
 * Checks that KeepPathsWhole stops a word-wrapping label from breaking a line inside a path, and
 * that it leaves text without paths alone. A glued message is laid out at many widths; LineStarts
 * turns the line starts back into positions in the original message, where they are compared with
 * the range of each path. Unglued reverses the gluing to show that the reader sees the same words.
 */
#include "unbroken_paths.h"
#include "window_font.h"

#include <QTest>
#include <QTextLayout>

namespace {

constexpr QChar kWordJoiner(0x2060);
// Replaces a space one for one and so shifts no positions, whereas a joiner is an added character
// that has to be discounted.
constexpr QChar kNoBreakSpace(0x00a0);

// Where `text` (glued) wraps at `width` pixels, as a word-wrapping label lays
// it out: the start of each line after the first, counted in characters of
// the text without its joiners.
QList<qsizetype> LineStarts(const QString& text, int width) {
    QTextLayout layout(text, WindowFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<qsizetype> starts;
    // createLine() gives an invalid line once the text is used up. Setting the width is what fills
    // a line, and so decides where the next one begins.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.textStart() > 0) {
            // First stores the number of joiners before the line, then replaces it with the
            // position less that number: a line starting at 12 with 3 joiners before it is
            // recorded as 9.
            starts << text.left(line.textStart()).count(kWordJoiner);
            starts.last() = line.textStart() - starts.last();
        }
    }
    layout.endLayout();
    return starts;
}

// Restores the original only if that held no joiners or no-break spaces of its own, which is true
// of the messages below.
QString Unglued(QString text) {
    return text.remove(kWordJoiner).replace(kNoBreakSpace, u' ');
}

} // namespace

class TestUnbrokenPaths : public QObject {
    Q_OBJECT

  private slots:
    // Messages as the file layer words them, and the paths in them.
    void noLineBreaksInsideAPath_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("copy") << QStringLiteral(
                                     "Error 28: Cannot copy \"c:\\my pictures\\sun.bmp\" "
                                     "to \"c:\\windows\\logow.sys\": No space left on "
                                     "device.")
                              << QStringList({"\"c:\\my pictures\\sun.bmp\"",
                                              "\"c:\\windows\\logow.sys\""});
        QTest::newRow("host folder") << QStringLiteral("Error 2: Drive g: cannot be opened: it is "
                                                       "mapped to \"/mnt/old pc/drive-c\", which "
                                                       "is not an existing directory.")
                                     << QStringList({"\"/mnt/old pc/drive-c\""});
        QTest::newRow("unquoted and single-quoted")
            << QStringLiteral("Error 19: Drive q: is not mapped. To map it, make a link to its "
                              "folder: ln -s /path/to/the/disk "
                              "'/home/someone/.local/share/korvane/drives/q:'")
            << QStringList({"/path/to/the/disk", "'/home/someone/.local/share/korvane/drives/q:'"});
        // Holds spaces, brackets, a dash and Japanese characters, between which a line may
        // normally break without a space, and also an accent written as a separate combining
        // character.
        QTest::newRow("beyond ASCII")
            << QStringLiteral("Error 2: The file \"c:\\Bilder\\Grüße (alt)\\日本語 – "
                              "e\u0301t\u00e9.bmp\" does not exist.")
            << QStringList({"\"c:\\Bilder\\Grüße (alt)\\日本語 – e\u0301t\u00e9.bmp\""});
        // Slashes and hyphens also offer places to break, so gluing the spaces alone would not do.
        QTest::newRow("slashes, dashes, a shortened path")
            << QStringLiteral("Error 13: Cannot write \"d:/games/old-pc/a...z/logo.sys\": "
                              "Permission denied.")
            << QStringList({"\"d:/games/old-pc/a...z/logo.sys\""});
    }
    void noLineBreaksInsideAPath() {
        QFETCH(QString, message);
        QFETCH(QStringList, paths);
        const QString glued = KeepPathsWhole(message);
        QCOMPARE(Unglued(glued), message); // it reads as before
        const QFontMetrics metrics(WindowFont());
        // Moving by one pixel shifts the line ends gradually through the message, so that many
        // different break positions are tried.
        for (int width = 40; width <= 700; ++width) {
            const QList<qsizetype> starts = LineStarts(glued, width);
            for (const QString& path : paths) {
                if (metrics.horizontalAdvance(path) > width) {
                    continue; // wider than a line: it must break somewhere
                }
                // A position in the unglued message, the same scale that LineStarts uses.
                const qsizetype begin = message.indexOf(path);
                QVERIFY(begin >= 0);
                for (qsizetype start : starts) {
                    // A line may start at the path's first character or just after its last. In
                    // the "copy" row the first path begins at 22 and has 24 characters, so starts
                    // at 22 and 46 pass while 23 to 45 fail.
                    QVERIFY2(
                        start <= begin || start >= begin + path.size(),
                        qPrintable(QStringLiteral("%1 breaks at %2 pixels").arg(path).arg(width)));
                }
            }
        }
    }

    // These come close to looking like paths, with a drive letter, a slash or a colon, and must
    // still gain no glue characters.
    void textWithoutPathsStaysAsItIs_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("question") << QStringLiteral("Are you sure?");
        QTest::newRow("drive letter alone") << QStringLiteral("Drive c: is not mapped.");
        QTest::newRow("words with a slash") << QStringLiteral("and/or a ratio of 3:4");
        QTest::newRow("empty") << QString();
    }
    void textWithoutPathsStaysAsItIs() {
        QFETCH(QString, text);
        QCOMPARE(KeepPathsWhole(text), text);
    }
};

// Fonts and text layout need a GUI application, so the guiless variant would not do here.
QTEST_MAIN(TestUnbrokenPaths)
#include "test_unbroken_paths.moc"
