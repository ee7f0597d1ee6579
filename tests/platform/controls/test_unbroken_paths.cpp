/*
 * Checks that KeepPathsWhole() gives rich text that reads as the message it was made from and does
 * not wrap at a space inside a path. `Shown` lays the result out as a document in the windows'
 * font, and lineStarts() gives the offsets where lines begin at some width. As the document's
 * plain text must equal the message, these offsets can be used directly as indexes into the
 * message and compared with the place of each path.
 */
#include "unbroken_paths.h"
#include "window_font.h"

#include <QAbstractTextDocumentLayout>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// The document a rich-text label makes of `html`, in the windows' font.
struct Shown {
    explicit Shown(const QString& html) {
        // Where lines wrap depends on the width of the glyphs, so another font would test other
        // breaks.
        document.setDefaultFont(WindowFont());
        document.setHtml(html);
    }
    // Where it wraps at `width` pixels: the start of each line after the first.
    QList<int> lineStarts(int width) {
        // A new width makes the document lay itself out again, so one object can be measured at
        // many widths.
        document.setTextWidth(width);
        document.documentLayout()->documentSize(); // lays it out
        QList<int> starts;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                // textStart() counts from the start of its block, position() from the start of the
                // document: a line at 15 in a block at 20 starts at 35.
                const int start = block.position() + layout->lineAt(i).textStart();
                // Leaves out the very first line, which starts at 0 and follows no break.
                if (start > 0) {
                    starts << start;
                }
            }
        }
        return starts;
    }
    QTextDocument document;
};

} // namespace

class TestUnbrokenPaths : public QObject {
    Q_OBJECT

  private slots:
    // Messages as the file layer words them, and the paths in them.
    void noLineBreaksAtASpaceInsideAPath_data() {
        // Paths are written with the quotes they have in the message, since the test finds them
        // there by an exact search.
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
                              "'/home/some one/.local/share/korvane/drives/q:'")
            << QStringList(
                   {"/path/to/the/disk", "'/home/some one/.local/share/korvane/drives/q:'"});
        QTest::newRow("a shell's quoted apostrophe")
            << QStringLiteral("Error 19: map it with: mkdir -p '/home/o'\\''neil/my pc/drives' "
                              "&& ln -s /path/to/the/disk '/home/o'\\''neil/my pc/drives/c:'")
            << QStringList(
                   {"'/home/o'\\''neil/my pc/drives'", "'/home/o'\\''neil/my pc/drives/c:'"});
        QTest::newRow("beyond ASCII")
            << QStringLiteral("Error 2: The file \"c:\\Bilder\\Grüße (alt)\\日本語 – "
                              "e\u0301t\u00e9.bmp\" does not exist.")
            << QStringList({"\"c:\\Bilder\\Grüße (alt)\\日本語 – e\u0301t\u00e9.bmp\""});
        QTest::newRow("slashes, dashes, a shortened path")
            << QStringLiteral("Error 13: Cannot write \"d:/games/old-pc/a...z/logo.sys\": "
                              "Permission denied.")
            << QStringList({"\"d:/games/old-pc/a...z/logo.sys\""});
    }
    // A space inside a path never ends a line; other places in a path where
    // a line may break ("/" before a name) are the text layout's own.
    void noLineBreaksAtASpaceInsideAPath() {
        QFETCH(QString, message);
        QFETCH(QStringList, paths);
        Shown shown(KeepPathsWhole(message));
        QCOMPARE(shown.document.toPlainText(), message); // it reads as the message
        const QFontMetrics metrics(WindowFont());
        // Breaks move with the width, so a single width could miss a bad one; every pixel width in
        // this range is tried.
        for (int width = 40; width <= 700; ++width) {
            const QList<int> starts = shown.lineStarts(width);
            for (const QString& path : paths) {
                // A path 250 pixels wide is passed over up to a width of 249 and checked from 250
                // on.
                if (metrics.horizontalAdvance(path) > width) {
                    continue; // wider than a line: it must break somewhere
                }
                const qsizetype begin = message.indexOf(path);
                QVERIFY(begin >= 0);
                for (int start : starts) {
                    // A line that starts at s was broken after character s - 1. Take the path "/a
                    // b" with its quotes, six characters at offset 10: its space is at 13, so a
                    // break there starts a line at 14, which is above 10, below 16 and follows a
                    // space, and the test fails. A start at 10 is a break before the path and is
                    // allowed.
                    const bool insideAfterSpace =
                        start > begin && start < begin + path.size() && message[start - 1] == u' ';
                    QVERIFY2(
                        !insideAfterSpace,
                        qPrintable(QStringLiteral("%1 breaks at %2 pixels").arg(path).arg(width)));
                }
            }
        }
    }

    void textWithoutPathsStaysAsItIs_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("question") << QStringLiteral("Are you sure?");
        // This row and the next come close to a path: a drive letter with no slash after it, a
        // slash between words and a colon between digits.
        QTest::newRow("drive letter alone") << QStringLiteral("Drive c: is not mapped.");
        QTest::newRow("words with a slash") << QStringLiteral("and/or a ratio of 3:4");
        QTest::newRow("empty") << QString();
    }
    void textWithoutPathsStaysAsItIs() {
        QFETCH(QString, text);
        // Compared as a string and not through a document, so added markup would fail even if it
        // did not show.
        QCOMPARE(KeepPathsWhole(text), text);
    }

    // Markup in a message is shown as the characters it is made of.
    void textIsEscaped_data() {
        QTest::addColumn<QString>("text");
        // There is no path here, yet `Shown` reads its input as HTML, so the markup has to be
        // escaped in such text too.
        QTest::newRow("in words") << QStringLiteral("a <b>bold</b> & more");
        QTest::newRow("in a path") << QStringLiteral("The file \"c:\\<i>&amp;.bmp\" is gone.");
        QTest::newRow("two lines") << QStringLiteral("one\ntwo /x y");
    }
    void textIsEscaped() {
        QFETCH(QString, text);
        QString read = Shown(KeepPathsWhole(text)).document.toPlainText();
        // A document holds a line break within a paragraph as U+2028; where that comes out, it
        // counts as the newline.
        QCOMPARE(read.replace(QChar::LineSeparator, u'\n'), text);
    }
};

QTEST_MAIN(TestUnbrokenPaths)
#include "test_unbroken_paths.moc"
