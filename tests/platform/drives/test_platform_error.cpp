/*
 * Data-driven Qt tests for the texts that PathForMessage and SystemError produce. Each _data slot
 * fills a table, and QTest runs the slot of the same base name once per row, fetching columns by
 * name. One pair checks how a path is quoted and escaped, the other the description built from an
 * errno value.
 */
#include "platform_error.h"

#include <QTest>

#include <cerrno>
#include <cstring>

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
        // The %1 must come out as typed, though QString::arg would take it for a place marker.
        QTest::newRow("a percent sign")
            << QStringLiteral("c:\\big%1.bmp") << QStringLiteral("\"c:\\big%1.bmp\"");
        // A control character becomes a caret and two lower-case hex digits: tab, code 9, shows as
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

    // A write that ran out of room says so in plain words before the host's;
    // any other failure gives the host's words alone.
    void saysInPlainWordsThatTheDiskIsFull_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("plain"); // "" where none is added
        QTest::newRow("no space") << ENOSPC << QStringLiteral("the disk is full (");
        QTest::newRow("quota") << EDQUOT << QStringLiteral("the disk is full as far as this user");
        QTest::newRow("file too large") << EFBIG << QStringLiteral("larger than that disk");
        QTest::newRow("input/output error") << EIO << QString();
        QTest::newRow("read-only") << EROFS << QString();
    }
    void saysInPlainWordsThatTheDiskIsFull() {
        QFETCH(int, number);
        QFETCH(QString, plain);
        const PlatformError error =
            SystemError(number, QStringLiteral("Cannot write"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(error.number(), number);
        // Asked for at run time because the wording depends on the locale and the C library.
        const QString host = QString::fromLocal8Bit(std::strerror(number));
        QVERIFY2(error.description().startsWith(QStringLiteral("Cannot write \"c:\\logo.sys\": ")),
                 qPrintable(error.description()));
        QVERIFY2(error.description().contains(host), qPrintable(error.description()));
        // Checks both directions: each plain phrase contains "disk", and the EIO and EROFS rows
        // must not. The match is case-sensitive.
        QCOMPARE(error.description().contains(QStringLiteral("disk")), !plain.isEmpty());
        if (!plain.isEmpty()) {
            QVERIFY2(error.description().contains(plain), qPrintable(error.description()));
        }
    }
};

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestPlatformError)
#include "test_platform_error.moc"
