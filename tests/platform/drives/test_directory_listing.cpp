/*
 * Checks how the folder at the top of a drive is listed: which entries count as subdirectories,
 * which as files, and in what order. One tree is built on drive c before the tests run and is then
 * only read, so a name added to it can change several expected lists. The listing tests resolve a
 * drive path to a folder first and then list that folder.
 */
#include "fixture_drive.h"
#include "platform_error.h"

#include <QTest>

class TestDirectoryListing : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;

  private slots:
    void initTestCase() {
        // The dot name must stay out of the file lists, while the mixed capitals and the two
        // umlaut names test the sorting.
        for (const char* name : {"zebra.bmp", "Apple.BMP", "mango.bmp", "notes.txt", ".dot.bmp",
                                 "Ärger.bmp", "ärger.bmp"}) {
            fixture_.write(QStringLiteral("c/") + QString::fromUtf8(name), "x");
        }
        for (const char* name : {"Windows", "apps", "Zoo", ".config"}) {
            fixture_.makeDirectory(QStringLiteral("c/") + QString::fromUtf8(name));
        }
        fixture_.link(QStringLiteral("c/linked dir"), fixture_.path(QStringLiteral("c/apps")));
        fixture_.link(QStringLiteral("c/linked.bmp"), fixture_.path(QStringLiteral("c/mango.bmp")));
        // A link counts as what it leads to: "linked dir" is a subdirectory and linked.bmp a file.
        // This one leads nowhere, so it belongs in neither list.
        fixture_.link(QStringLiteral("c/dangling.bmp"), fixture_.path(QStringLiteral("c/none")));
        // Lies one level down and must not appear, as a listing does not descend.
        fixture_.write(QStringLiteral("c/Windows/folder.bmp"), "x");
        // Matches *.bmp by name but is a folder, so it may appear among the subdirectories only.
        fixture_.makeDirectory(QStringLiteral("c/dir.bmp"));
    }

    void listsSubdirectoriesSortedWithoutCase() {
        const DriveFileSystem files = fixture_.fileSystem();
        // Plain byte order would put Windows and Zoo before apps.
        QCOMPARE(files.ListSubdirectories(files.Resolve(QStringLiteral("c:\\"))),
                 QStringList({"apps", "dir.bmp", "linked dir", "Windows", "Zoo"}));
    }

    void listsMatchingFiles_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("names");
        // Both umlaut names follow zebra because ä lies beyond z; they fold to the same text, so
        // the capital's lower bytes come first.
        QTest::newRow("bitmaps") << QStringLiteral("*.bmp")
                                 << QStringList({"Apple.BMP", "linked.bmp", "mango.bmp",
                                                 "zebra.bmp", "Ärger.bmp", "ärger.bmp"});
        QTest::newRow("list") << QStringLiteral("*.txt;z*")
                              << QStringList({"notes.txt", "zebra.bmp"});
        QTest::newRow("empty lists all")
            << QString()
            << QStringList({"Apple.BMP", "linked.bmp", "mango.bmp", "notes.txt", "zebra.bmp",
                            "Ärger.bmp", "ärger.bmp"});
        QTest::newRow("none") << QStringLiteral("*.gif") << QStringList();
    }
    void listsMatchingFiles() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, names);
        const DriveFileSystem files = fixture_.fileSystem();
        QCOMPARE(files.ListFiles(files.Resolve(QStringLiteral("c:\\")), FilePattern(pattern)),
                 names);
    }

    void aMissingDirectoryIsAnErrorNamingIt() {
        try {
            const DriveFileSystem files = fixture_.fileSystem();
            files.ListSubdirectories(files.Resolve(QStringLiteral("c:\\gone")));
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), ENOENT);
            // The message must give the drive path, which the user knows, not just the host path
            // behind it.
            QVERIFY(error.description().contains(QStringLiteral("c:\\gone")));
        }
    }
};

QTEST_GUILESS_MAIN(TestDirectoryListing)
#include "test_directory_listing.moc"
