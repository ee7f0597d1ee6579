/*
 * Pins down how a path is rendered inside a message. Each row pairs a raw path with the exact text
 * expected from PathForMessage, quotes included, and one test body compares the two.
 */
#include "platform_error.h"

#include <QTest>

// Paths as messages show them: quoted, control characters as visible codes
// so that a typed tab or escape cannot garble the box, very long paths
// shortened in the middle.
class TestPlatformError : public QObject {
    Q_OBJECT

  private slots:
    void showsPathsForMessages_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("c:\\logo.sys")
                               << QStringLiteral("\"c:\\logo.sys\"");
        QTest::newRow("a percent sign")
            << QStringLiteral("c:\\big%1.bmp") << QStringLiteral("\"c:\\big%1.bmp\"");
        // A control character becomes a caret and two lower-case hex digits, so a tab (9) shows as
        // ^09.
        QTest::newRow("tab") << QStringLiteral("c:\\a\tb") << QStringLiteral("\"c:\\a^09b\"");
        QTest::newRow("new line") << QStringLiteral("c:\\a\nb") << QStringLiteral("\"c:\\a^0ab\"");
        QTest::newRow("escape") << QStringLiteral("c:\\\x1b[2J")
                                << QStringLiteral("\"c:\\^1b[2J\"");
        QTest::newRow("delete") << QStringLiteral("c:\\a\x7f") << QStringLiteral("\"c:\\a^7f\"");
        QTest::newRow("not a control: e acute")
            << QStringLiteral("c:\\caf\u00e9") << QStringLiteral("\"c:\\caf\u00e9\"");
        QTest::newRow("long") << QStringLiteral("c:\\") + QString(200, u'x')
                              << QStringLiteral("\"c:\\") + QString(77, u'x') +
                                     QStringLiteral("...") + QString(80, u'x') + u'"';
    }
    void showsPathsForMessages() {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QCOMPARE(PathForMessage(path), shown);
    }
};

QTEST_GUILESS_MAIN(TestPlatformError)
#include "test_platform_error.moc"
