/*
 * Checks LookUpName, which takes a drive path whose last part may be a wildcard and returns the
 * stored name of a matching file. In these tests an empty result means that there is no such file,
 * whatever the reason, while a drive that is not mapped is an error. The tests share one tree that
 * is made beforehand and not changed afterwards.
 */
#include "fixture_drive.h"
#include "platform_error.h"

#include <QTest>

#include <cerrno>

class TestLookUpName : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;

  private slots:
    void initTestCase() {
        fixture_.makeDirectory(QStringLiteral("c/windows"));
        fixture_.write(QStringLiteral("c/windows/logow.old"), "backup");
        fixture_.write(QStringLiteral("c/windows/LOGOS.OLD"), "backup");
        // A folder that matches *.old, placed there to show that wildcards return files only.
        fixture_.makeDirectory(QStringLiteral("c/windows/logo.old"));
        fixture_.write(QStringLiteral("c/logo.sys"), "logo");
        fixture_.write(QStringLiteral("c/.hidden"), "hidden");
        fixture_.write(QStringLiteral("c/Quelm.BMP"), "picture");
        fixture_.link(QStringLiteral("c/link.sys"), fixture_.path(QStringLiteral("c/logo.sys")));
        fixture_.link(QStringLiteral("c/broken.sys"), fixture_.path(QStringLiteral("c/none")));
    }

    void looksUp_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        auto row = [](const char* tag, const char* path, const char* name) {
            QTest::newRow(tag) << QString::fromUtf8(path) << QString::fromUtf8(name);
        };
        row("exact name", "c:\\windows\\logow.old", "logow.old");
        row("path in capitals, name as stored", "C:\\WINDOWS\\LOGOW.OLD", "logow.old");
        row("stored in other case", "c:\\windows\\logos.old", "LOGOS.OLD");
        // An empty expected name stands for nothing found; QString compares null and empty as
        // equal, so either result passes.
        row("no such file", "c:\\windows\\nothing.old", "");
        row("a directory", "c:\\windows\\logo.old", "");
        row("a directory named without file", "c:\\windows\\", "");
        row("hidden file", "c:\\.hidden", "");
        // A dot is never escaped: "%2E" names a file of its own, here none.
        row("no hidden file through %2E", "c:\\%2Ehidden", "");
        row("link to a file", "c:\\link.sys", "link.sys");
        row("dangling link", "c:\\broken.sys", "");
        row("missing directory", "c:\\nodir\\logow.old", "");
        // The path leads through a file, which gives an empty name and no error.
        row("file as directory", "c:\\logo.sys\\x", "");
        // The folder logo.old is passed over, and of the two files LOGOS.OLD comes first because s
        // sorts before w.
        row("wildcard", "c:\\windows\\*.old", "LOGOS.OLD");
        // The candidates are link.sys, logo.sys and Quelm.BMP; the hidden file and the dangling
        // link do not count.
        row("star dot star", "c:\\*.*", "link.sys");
        row("question mark", "c:\\windows\\logo?.old", "LOGOS.OLD");
        row("current directory", "quelm.bmp", "Quelm.BMP");
    }
    void looksUp() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(fixture_.fileSystem().LookUpName(path), name);
    }

    void anUnmappedDriveIsAnError() {
        try {
            fixture_.fileSystem().LookUpName(QStringLiteral("q:\\logo.sys"));
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), ENODEV);
            QVERIFY(error.description().contains(QStringLiteral("q:")));
        }
    }
};

QTEST_GUILESS_MAIN(TestLookUpName)
#include "test_look_up_name.moc"
