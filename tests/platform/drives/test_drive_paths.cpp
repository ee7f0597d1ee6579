#include "fixture_drive.h"
#include "platform_error.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>

namespace fs = std::filesystem;

// Resolution of drive-letter paths against a tree with mixed-case names,
// with the working directory on c:\Pictures.
class TestDrivePaths : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;

  private slots:
    void initTestCase() {
        fixture_.write(QStringLiteral("c/logo.sys"), "logo");
        fixture_.write(QStringLiteral("c/Readme.txt"), "mixed");
        fixture_.write(QStringLiteral("c/README.TXT"), "upper");
        fixture_.makeDirectory(QStringLiteral("c/Windows"));
        fixture_.write(QStringLiteral("c/Windows/LOGOW.SYS"), "w");
        fixture_.write(QStringLiteral("c/Windows/logow.old"), "o");
        fixture_.makeDirectory(QStringLiteral("c/Pictures"));
        fixture_.write(QStringLiteral("c/Pictures/sun.bmp"), "sun");
        fixture_.write(QStringLiteral("c/Pictures/Äpfel.bmp"), "apples");
        fixture_.write(QStringLiteral("c/Pictures/café.bmp"), "coffee");
        fixture_.makeDirectory(QStringLiteral("other"));
        fixture_.makeDirectory(QStringLiteral("map/H:"));
        fixture_.mapDrive('e', fixture_.path(QStringLiteral("c/Windows")));
        fixture_.mapDrive('f', fixture_.path(QStringLiteral("other")));
        fixture_.mapDrive('g', fixture_.path(QStringLiteral("nowhere")));
        fs::create_symlink(fixture_.path(QStringLiteral("other")), fixture_.mapFolder() / "d::");
        fixture_.write(QStringLiteral("map/k:"), "a file is a disk image");
        fixture_.write(QStringLiteral("map/notes"), "ignored");
    }

    void readsTheMap() {
        const DriveMap map = DriveMap::Read(fixture_.mapFolder());
        QString letters;
        for (const MappedDrive& drive : map.drives()) {
            letters += QChar(drive.letter);
        }
        QCOMPARE(letters, QStringLiteral("cefghkz")); // k: an image; z: on / beside the map
        QVERIFY(map.find('C') != nullptr);
        QVERIFY(map.find('k')->image);
        QVERIFY(!map.find('c')->image);
    }

    // "c:" and "C:" side by side, in whatever order the folder lists them:
    // the lower-case entry is the drive.
    void theLowerCaseEntryWinsOverItsCapital_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("lower made first") << "c:"
                                          << "C:";
        QTest::newRow("capital made first") << "C:"
                                            << "c:";
    }
    void theLowerCaseEntryWinsOverItsCapital() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QTemporaryDir dir;
        const fs::path top = dir.path().toStdString();
        fs::create_directories(top / "map");
        fs::create_directories(top / "lower");
        fs::create_directories(top / "capital");
        for (const QString& entry : {first, second}) {
            fs::create_symlink(top / (entry == u"c:" ? "lower" : "capital"),
                               top / "map" / entry.toStdString());
        }
        const DriveMap map = DriveMap::Read(top / "map");
        QCOMPARE(map.drives().size(), std::size_t(2)); // c: once, and z: on /
        QCOMPARE(QString::fromStdString(map.find('c')->root.string()),
                 QString::fromStdString(fs::canonical(top / "lower").string()));
    }

    void withoutAMapFolderThereIsOnlyZOnTheRoot() {
        const DriveFileSystem files(DriveMap::Read(fixture_.path(QStringLiteral("absent"))),
                                    fixture_.path(QStringLiteral("c")));
        QCOMPARE(files.map().drives().size(), std::size_t(1));
        QCOMPARE(files.ListSubdirectories(files.Resolve(QStringLiteral("z:\\"))).contains("proc"),
                 true);
        QCOMPARE(files.ToDrivePath("/usr/lib"), QStringLiteral("z:\\usr\\lib"));
        QVERIFY(files.currentDirectory().startsWith(QStringLiteral("z:\\")));
    }

    void resolves_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("drivePath");
        QTest::addColumn<bool>("exists");
        auto row = [](const char* name, const char* path, const char* expected, bool exists) {
            QTest::newRow(name) << QString::fromUtf8(path) << QString::fromUtf8(expected) << exists;
        };
        row("exact", "c:\\Windows\\LOGOW.SYS", "c:\\Windows\\LOGOW.SYS", true);
        row("other case", "C:\\WINDOWS\\logow.sys", "c:\\Windows\\LOGOW.SYS", true);
        row("slashes", "c:/windows/logow.sys", "c:\\Windows\\LOGOW.SYS", true);
        row("exact twin wins", "c:\\Readme.txt", "c:\\Readme.txt", true);
        row("else first sorted twin", "c:\\readme.txt", "c:\\README.TXT", true);
        row("dot-dot stops at root", "c:\\..\\..\\logo.sys", "c:\\logo.sys", true);
        row("dot and dot-dot", "..\\Windows\\.\\logow.old", "c:\\Windows\\logow.old", true);
        row("rooted on current drive", "\\logo.sys", "c:\\logo.sys", true);
        row("relative", "sun.bmp", "c:\\Pictures\\sun.bmp", true);
        row("non-ASCII, other case", "äPFEL.BMP", "c:\\Pictures\\Äpfel.bmp", true);
        row("non-ASCII, capitals", "CAFÉ.BMP", "c:\\Pictures\\café.bmp", true);
        row("drive-relative, current drive", "c:sun.bmp", "c:\\Pictures\\sun.bmp", true);
        row("drive-relative, other drive", "f:x.txt", "f:\\x.txt", false);
        row("missing keeps given spelling", "c:\\New\\File.TXT", "c:\\New\\File.TXT", false);
        row("root", "c:\\", "c:\\", true);
        row("drive alone is its current directory", "c:", "c:\\Pictures", true);
        row("nested drive", "E:\\logow.sys", "e:\\LOGOW.SYS", true);
        row("directory entry, upper case", "h:\\", "h:\\", true);
        row("many dot-dots", "c:\\Windows\\..\\..\\..\\..\\..\\..\\..\\..", "c:\\", true);
        row("escaped percent is a name", "c:\\%252F", "c:\\%252F", false);
        row("escaped dot beside others", "c:\\%2E%2E%2E", "c:\\%2E%2E%2E", false);
        // A dot never needs an escape, so "%2E" is no escape: these are names.
        row("escaped dot is a name", "c:\\%2E", "c:\\%2E", false);
        row("escaped dots are a name", "c:\\%2E%2E", "c:\\%2E%2E", false);
        row("escaped dots before a slash are a name", "c:\\%2E%2E%2Foutside",
            "c:\\%2E%2E%2Foutside", false);
        // A stored backslash is escaped, and stays inside its component.
        row("escaped backslash is a name", "c:\\Windows\\a%5Cb", "c:\\Windows\\a%5Cb", false);
    }
    void resolves() {
        QFETCH(QString, path);
        QFETCH(QString, drivePath);
        QFETCH(bool, exists);
        const ResolvedPath resolved =
            fixture_.fileSystem(QStringLiteral("c/Pictures")).Resolve(path);
        QCOMPARE(resolved.drivePath(), drivePath);
        QCOMPARE(resolved.exists(), exists);
        if (exists && !resolved.components.isEmpty()) {
            QVERIFY(fs::exists(fixture_.path(QStringLiteral("c/Pictures")) / ".." /
                               resolved.relative()) ||
                    resolved.letter != 'c');
        }
    }

    void refuses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("unmapped drive")
            << QStringLiteral("d:\\x") << ENODEV << QStringLiteral("ln -s");
        QTest::newRow("empty path") << QString() << ENOENT << QStringLiteral("No file name");
        QTest::newRow("dangling drive")
            << QStringLiteral("g:\\") << ENOENT << QStringLiteral("nowhere");
        QTest::newRow("NUL") << QStringLiteral("c:\\logo.sys") + QChar(0) + QStringLiteral("x")
                             << EINVAL << QStringLiteral("NUL");
        // Escapes are bytes of one name: none may carry a path or cut it.
        for (const char* path : {"c:\\%2Fetc%2Fpasswd", "c:\\..%2Foutside", "c:\\..%2F..",
                                 "c:\\Windows\\a%2Fb", "c:\\logo.sys%00.old"}) {
            QTest::newRow(path) << QString::fromUtf8(path) << EINVAL << QStringLiteral("no file");
        }
    }
    void refuses() {
        QFETCH(QString, path);
        QFETCH(int, number);
        QFETCH(QString, mentions);
        try {
            fixture_.fileSystem(QStringLiteral("c/Pictures")).Resolve(path);
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(mentions), qPrintable(error.description()));
        }
    }

    void aWorkingDirectoryReachedThroughALinkIsOnItsDrive() {
        fixture_.link(QStringLiteral("via"), fixture_.path(QStringLiteral("c/Pictures")));
        QCOMPARE(fixture_.fileSystem(QStringLiteral("via")).currentDirectory(),
                 QStringLiteral("c:\\Pictures"));
    }

    void showsHostPathsThroughTheLongestRoot_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("drivePath");
        QTest::newRow("root") << QStringLiteral("c") << QStringLiteral("c:\\");
        QTest::newRow("below root")
            << QStringLiteral("c/Pictures") << QStringLiteral("c:\\Pictures");
        QTest::newRow("nested root wins")
            << QStringLiteral("c/Windows/x") << QStringLiteral("e:\\x");
        QTest::newRow("on no other drive: z:")
            << QStringLiteral("elsewhere") << QStringLiteral("z:<top>\\elsewhere");
    }
    void showsHostPathsThroughTheLongestRoot() {
        QFETCH(QString, host);
        QFETCH(QString, drivePath);
        const fs::path canonicalTop = fs::canonical(fixture_.path(QStringLiteral(".")));
        QString top = QString::fromStdString(canonicalTop.string());
        drivePath.replace(QStringLiteral("<top>"), top.replace(u'/', u'\\'));
        QCOMPARE(fixture_.fileSystem().ToDrivePath(canonicalTop / host.toStdString()), drivePath);
    }
};

QTEST_GUILESS_MAIN(TestDrivePaths)
#include "test_drive_paths.moc"
