/*
 * Checks which file names a pattern takes, and that patterns costly to match still get an answer.
 * Qt Test runs the table-driven check once for each row, and each run builds its own FilePattern,
 * so no row depends on another. The costly patterns are built in code, outside the table.
 */
#include "names/file_pattern.h"

#include <QTest>

class TestFilePattern : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test finds this table by the _data suffix; column names and types must agree with the
    // QFETCH lines in matches().
    void matches_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("match");
        auto row = [](const char* pattern, const char* name, bool match) {
            QTest::addRow("%s ~ %s", pattern, name)
                << QString::fromUtf8(pattern) << QString::fromUtf8(name) << match;
        };
        row("*.bmp", "sun.bmp", true);
        row("*.bmp", "SUN.BMP", true);
        row("*.BMP", "sun.bmp", true);
        row("*.bmp", "sun.bmp.txt", false);
        row("*.bmp", "bmp", false);
        row("*.bmp;*.gif", "a.gif", true);
        row("*.bmp; *.gif", "a.gif", true);
        row("*.bmp;*.gif", "a.png", false);
        row("?un.bmp", "sun.bmp", true);
        row("?un.bmp", "un.bmp", false);
        row("s??.bmp", "sun.bmp", true);
        row("s??.bmp", "sunny.bmp", false);
        row("[a].txt", "[a].txt", true);
        row("[a].txt", "a.txt", false);
        row("a+b.txt", "a+b.txt", true);
        // "*.*" needs no dot in the name, and "logo.*" takes a bare "logo" but not "logos".
        row("*.*", "README", true);
        row("*.*", "a.b.c", true);
        row("logo.*", "logo", true);
        row("logo.*", "logos", false);
        row("", "anything", true);
        row(";", "anything", true);
        row("*", ".profile", true);
        row("a*b*c", "aXbYc", true);
        row("a*b*c", "aXcYb", false);
        // Stars may stand for nothing, but each letter needs its own character: three a's cannot
        // fit in "aa".
        row("a*a*a", "aa", false);
        row("*a*", "bab", true);
        // A middle segment that ends where the last one begins.
        row("*a*", "ba", true);
        row("x*a*b", "xab", true);
        row("*?*?*", "ab", true);
        row("*?*?*", "a", false);
        row("ÄBC.*", "äbc.txt", true);
        row("*.bmp", "Über.BMP", true);
        row("ü?er.*", "ÜBER.txt", true);
        row("*.*", "", true);
    }
    void matches() {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, match);
        QCOMPARE(FilePattern(pattern).matches(name), match);
    }

    // A backtracking matcher takes exponential time on these; ours answers at once.
    void hostilePatternsFinish() {
        // No time is measured; a slow matcher shows as a run that hangs.
        const QString name(250, u'a');
        QString stars = QString(5000, u'*') + u'b';
        QVERIFY(!FilePattern(stars).matches(name));
        QString alternating;
        for (int i = 0; i < 3000; ++i) {
            alternating += QStringLiteral("a*");
        }
        QVERIFY(!FilePattern(alternating + u'b').matches(name));
        QVERIFY(
            FilePattern(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a")).matches(name));
        QString questions;
        // Each "?" takes one character, so 5000 of them cannot fit 250.
        for (int i = 0; i < 5000; ++i) {
            questions += QStringLiteral("*?");
        }
        QVERIFY(!FilePattern(questions).matches(name));
        for (int i = 0; i < 1000; ++i) {
            QVERIFY(!FilePattern(QString(40, u'*') + QStringLiteral("a*a*a*a*a*a*a*a*a*a*b"))
                         .matches(name));
        }
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestFilePattern)
#include "test_file_pattern.moc"
