#include "fixture_drive.h"
#include "platform_error.h"

#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Keeps the order in which the map holds its drives, so a comparison with "cz" checks the order of
// the letters as well as which ones are present.
QString Letters(const DriveMap& map) {
    QString letters;
    for (const MappedDrive& drive : map.drives()) {
        letters += QChar(drive.letter);
    }
    return letters;
}

} // namespace

// Resolution of drive-letter paths against a tree with mixed-case names,
// with the working directory on c:\Pictures.
class TestDrivePaths : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;

  private slots:
    void initTestCase() {
        fixture_.write(QStringLiteral("c/logo.sys"), "logo");
        // This name and the next differ only in case, so both must exist side by side for the twin
        // rows of resolves_data to mean anything.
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
        // A plain folder, not a link, and with a capital letter: it still has to become drive h.
        fixture_.makeDirectory(QStringLiteral("map/H:"));
        // Drive e lies inside drive c, so a host path below c/Windows can be shown through two
        // roots.
        fixture_.mapDrive('e', fixture_.path(QStringLiteral("c/Windows")));
        fixture_.mapDrive('f', fixture_.path(QStringLiteral("other")));
        // The target is never made. The drive is still listed in the map, and the error comes when
        // a path on it is resolved.
        fixture_.mapDrive('g', fixture_.path(QStringLiteral("nowhere")));
        // Not a letter with a single colon, so it maps nothing and d stays free for the "unmapped
        // drive" row of refuses_data.
        fs::create_symlink(fixture_.path(QStringLiteral("other")), fixture_.mapFolder() / "d::");
        fixture_.write(QStringLiteral("map/k:"), "a file is a disk image");
        fixture_.write(QStringLiteral("map/notes"), "ignored");
    }

    void readsTheMap() {
        const DriveMap map = DriveMap::Read(fixture_.mapFolder());
        QCOMPARE(Letters(map), QStringLiteral("cefghkz")); // k: an image; z: on / beside the map
        const MappedDrive* c = map.find('C');
        const MappedDrive* k = map.find('k');
        QVERIFY(c && k);
        QVERIFY(k->image);
        QVERIFY(!c->image);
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
        const MappedDrive* c = map.find('c');
        QVERIFY(c);
        QCOMPARE(QString::fromStdString(c->root.string()),
                 QString::fromStdString(fs::canonical(top / "lower").string()));
    }

    // What each kind of entry named "c:" makes of drive c:. Links are
    // followed; a link that leads nowhere keeps its entry as the root.
    void eachKindOfMapEntry_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<bool>("image");
        QTest::addColumn<QString>("root"); // relative to the temporary folder
        QTest::newRow("a folder") << "folder" << true << false << "map/c:";
        QTest::newRow("a link to a folder") << "link to folder" << true << false << "disk";
        QTest::newRow("links in a chain") << "chain" << true << false << "disk";
        QTest::newRow("a file") << "file" << true << true << "map/c:";
        QTest::newRow("a link to a file") << "link to file" << true << true << "disk.img";
        QTest::newRow("a link that leads nowhere") << "dangling" << true << false << "map/c:";
        // Neither folder nor file, so there is no drive at all; the image and root columns are not
        // looked at for this row.
        QTest::newRow("a named pipe") << "fifo" << false << false << "";
    }
    void eachKindOfMapEntry() {
        QFETCH(QString, kind);
        QFETCH(bool, listed);
        QFETCH(bool, image);
        QFETCH(QString, root);
        QTemporaryDir dir;
        // Made canonical at the start, so that the roots and entries read from the map can be
        // compared directly with paths built from it.
        const fs::path top = fs::canonical(dir.path().toStdString());
        const fs::path entry = top / "map" / "c:";
        fs::create_directories(top / "map");
        fs::create_directories(top / "disk");
        std::ofstream(top / "disk.img") << "an image";
        // Stays empty for entries that are not links; the comparison below then expects the entry
        // itself as the target.
        fs::path target;
        if (kind == u"folder") {
            fs::create_directory(entry);
        } else if (kind == u"file") {
            std::ofstream(entry) << "an image";
        } else if (kind == u"fifo") {
            QCOMPARE(::mkfifo(entry.c_str(), 0600), 0);
        } else {
            // The chain's first link is relative and so counts from the map folder: map/../hop is
            // hop, which leads on to disk. The map must report "../hop" as the target but disk as
            // the root.
            target = kind == u"link to folder" ? top / "disk"
                     : kind == u"chain"        ? fs::path("../hop")
                     : kind == u"link to file" ? top / "disk.img"
                                               : top / "nowhere";
            if (kind == u"chain") {
                fs::create_directory_symlink(top / "disk", top / "hop");
            }
            fs::create_symlink(target, entry);
        }
        const DriveMap map = DriveMap::Read(top / "map");
        const MappedDrive* c = map.find('c');
        // Checked before the pointer is used: a row that expects no drive ends at the return
        // below, and a drive missing by mistake fails here instead of crashing.
        QCOMPARE(c != nullptr, listed);
        if (!c) {
            return;
        }
        QCOMPARE(c->image, image);
        QCOMPARE(c->entry, entry);
        QCOMPARE(c->target, target.empty() ? entry : target); // a link's target as written
        // For a dangling link the root column is map/c:, the entry, although the target still
        // names the place that is not there.
        QCOMPARE(c->root, top / root.toStdString());
    }

    // The map folder is opened as it is named, links followed; anything but
    // a folder holds no drives.
    void theMapFolderItself_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("letters");
        QTest::newRow("a link to the folder") << "link"
                                              << "cz";
        QTest::newRow("a file") << "file"
                                << "z";
    }
    void theMapFolderItself() {
        QFETCH(QString, kind);
        QFETCH(QString, letters);
        QTemporaryDir dir;
        const fs::path top = dir.path().toStdString();
        // The drive entry sits in the real folder, so letter c can be found only by following the
        // link named map.
        fs::create_directories(top / "real" / "c:");
        if (kind == u"link") {
            fs::create_directory_symlink(top / "real", top / "map");
        } else {
            // Reading a file as the map folder is no error: it yields no entries, and z is left
            // because it does not come from the folder.
            std::ofstream(top / "map") << "not a folder";
        }
        QCOMPARE(Letters(DriveMap::Read(top / "map")), letters);
    }

    // $KORVANE_DRIVES, else $XDG_DATA_HOME/korvane/drives, else the same under
    // ~/.local/share; an empty variable counts as unset.
    void theMapIsLookedForWhereTheUserKeepsData_data() {
        QTest::addColumn<QByteArray>("drives");
        QTest::addColumn<QByteArray>("dataHome");
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("folder");
        // The test tells the two apart with isNull, so a row must use the right one: both fall
        // through to the next variable, but by different routes.
        const QByteArray unset; // a null value unsets the variable; "" sets it empty
        const QByteArray empty("");
        QTest::newRow("KORVANE_DRIVES") << QByteArray("/srv/map") << QByteArray("/x/data")
                                        << QByteArray("/home/u") << QStringLiteral("/srv/map");
        QTest::newRow("KORVANE_DRIVES empty")
            << empty << QByteArray("/x/data") << QByteArray("/home/u")
            << QStringLiteral("/x/data/korvane/drives");
        // The trailing slash must not be doubled in the result.
        QTest::newRow("XDG_DATA_HOME") << unset << QByteArray("/x/data/") << QByteArray("/home/u")
                                       << QStringLiteral("/x/data/korvane/drives");
        QTest::newRow("XDG_DATA_HOME empty")
            << unset << empty << QByteArray("/home/u")
            << QStringLiteral("/home/u/.local/share/korvane/drives");
        QTest::newRow("XDG_DATA_HOME unset")
            << unset << unset << QByteArray("/home/u")
            << QStringLiteral("/home/u/.local/share/korvane/drives");
        // Without HOME the path begins at the root instead of being relative to wherever the
        // program runs.
        QTest::newRow("no home") << unset << unset << unset
                                 << QStringLiteral("/.local/share/korvane/drives");
        // Text cannot hold these folders; their bytes are kept.
        QTest::newRow("a home that is not UTF-8")
            << unset << unset << QByteArray("/home/\xe9t\xe9")
            << QString::fromLatin1("/home/\xe9t\xe9/.local/share/korvane/drives");
        // A hex escape swallows as many hex digits as follow it, so the character after \xe9 must
        // not be one; the slash here and the t above are not.
        QTest::newRow("a data folder that is not UTF-8")
            << unset << QByteArray("/d\xe9/") << QByteArray("/home/u")
            << QString::fromLatin1("/d\xe9/korvane/drives");
    }
    void theMapIsLookedForWhereTheUserKeepsData() {
        QFETCH(QByteArray, drives);
        QFETCH(QByteArray, dataHome);
        QFETCH(QByteArray, home);
        QFETCH(QString, folder);
        // Sets one environment variable for the length of a test row and puts the old state back
        // on destruction. That also happens when a failed comparison returns early, so one row
        // cannot disturb the next.
        struct Variable {
            const char* name;
            std::optional<QByteArray> kept;
            // The old value is taken in the initialiser list, before the body overwrites it. An
            // empty optional records that the variable was not set at all, which differs from set
            // but empty.
            Variable(const char* n, const QByteArray& value)
                : name(n),
                  kept(qEnvironmentVariableIsSet(n) ? std::optional(qgetenv(n)) : std::nullopt) {
                value.isNull() ? qunsetenv(name) : qputenv(name, value);
            }
            ~Variable() { kept ? qputenv(name, *kept) : qunsetenv(name); }
        };
        // Named objects, because unnamed ones would restore the environment before DefaultFolder
        // reads it.
        const Variable a("KORVANE_DRIVES", drives), b("XDG_DATA_HOME", dataHome), c("HOME", home);
        // Compared as bytes: Latin-1 text here stands for one byte a character.
        QCOMPARE(QByteArray::fromStdString(DriveMap::DefaultFolder().string()), folder.toLatin1());
    }

    void withoutAMapFolderThereIsOnlyZOnTheRoot() {
        // The working directory is the folder that is otherwise drive c, but with no map it can
        // only be shown through z.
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
        // Literals here contain umlauts and accents, hence the conversion from UTF-8 for both the
        // path and the expected text.
        auto row = [](const char* name, const char* path, const char* expected, bool exists) {
            QTest::newRow(name) << QString::fromUtf8(path) << QString::fromUtf8(expected) << exists;
        };
        row("exact", "c:\\Windows\\LOGOW.SYS", "c:\\Windows\\LOGOW.SYS", true);
        // Neither WINDOWS nor logow.sys is stored in that spelling; each component is matched
        // without case and replaced by the stored name.
        row("other case", "C:\\WINDOWS\\logow.sys", "c:\\Windows\\LOGOW.SYS", true);
        row("slashes", "c:/windows/logow.sys", "c:\\Windows\\LOGOW.SYS", true);
        row("exact twin wins", "c:\\Readme.txt", "c:\\Readme.txt", true);
        // No stored name is spelled this way, so the first in byte order is taken: README.TXT,
        // since E sorts before e.
        row("else first sorted twin", "c:\\readme.txt", "c:\\README.TXT", true);
        row("dot-dot stops at root", "c:\\..\\..\\logo.sys", "c:\\logo.sys", true);
        // From c:\Pictures the first step up leads to c:\, then Windows is entered, the single dot
        // changes nothing, and logow.old is already spelled as stored.
        row("dot and dot-dot", "..\\Windows\\.\\logow.old", "c:\\Windows\\logow.old", true);
        row("rooted on current drive", "\\logo.sys", "c:\\logo.sys", true);
        row("relative", "sun.bmp", "c:\\Pictures\\sun.bmp", true);
        row("non-ASCII, other case", "äPFEL.BMP", "c:\\Pictures\\Äpfel.bmp", true);
        row("non-ASCII, capitals", "CAFÉ.BMP", "c:\\Pictures\\café.bmp", true);
        row("drive-relative, current drive", "c:sun.bmp", "c:\\Pictures\\sun.bmp", true);
        // Only drive c has a current directory below its root here; on another drive a path
        // without a leading backslash starts at the root.
        row("drive-relative, other drive", "f:x.txt", "f:\\x.txt", false);
        row("missing keeps given spelling", "c:\\New\\File.TXT", "c:\\New\\File.TXT", false);
        row("root", "c:\\", "c:\\", true);
        row("drive alone is its current directory", "c:", "c:\\Pictures", true);
        // The file is c:\Windows\LOGOW.SYS too, but the result stays on the drive that was asked
        // for.
        row("nested drive", "E:\\logow.sys", "e:\\LOGOW.SYS", true);
        row("directory entry, upper case", "h:\\", "h:\\", true);
        row("many dot-dots", "c:\\Windows\\..\\..\\..\\..\\..\\..\\..\\..", "c:\\", true);
        // The escape %25 is a percent sign, so the name contains the text %2F and no slash. It
        // must be escaped again when shown, or it would read as a different name.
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
        // A drive's root has no components and so no relative path to test.
        if (exists && !resolved.components.isEmpty()) {
            // Confirms on the host what exists() claims. From c/Pictures one step up is the root
            // of c, so "c:\Windows\logow.old" is looked for at c/Pictures/../Windows/logow.old.
            // Other drives have roots elsewhere, and for them the letter alone satisfies the
            // check.
            QVERIFY(fs::exists(fixture_.path(QStringLiteral("c/Pictures")) / ".." /
                               resolved.relative()) ||
                    resolved.letter != 'c');
        }
    }

    void refuses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("mentions");
        // The message has to tell the user how to map the drive, which is done with a link.
        QTest::newRow("unmapped drive")
            << QStringLiteral("d:\\x") << ENODEV << QStringLiteral("ln -s");
        QTest::newRow("empty path") << QString() << ENOENT << QStringLiteral("No file name");
        // The error must name the place the link points to, as the letter alone would not show
        // what is missing.
        QTest::newRow("dangling drive")
            << QStringLiteral("g:\\") << ENOENT << QStringLiteral("nowhere");
        // Host calls end a name at the first NUL, so without the refusal this path would reach
        // logo.sys.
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
            // The number alone would not tell two ENOENT rows apart; the text mentioned in the row
            // does.
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(mentions), qPrintable(error.description()));
        }
    }

    void aWorkingDirectoryReachedThroughALinkIsOnItsDrive() {
        // The link lies outside the folder of drive c, so its own path would be shown on z. The
        // expected result needs the link resolved before a drive is chosen.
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
        // The path lies below the roots of both c and e. The longer root wins, so it is shown as
        // e:\x and not as c:\Windows\x. Nothing named x has to exist.
        QTest::newRow("nested root wins")
            << QStringLiteral("c/Windows/x") << QStringLiteral("e:\\x");
        // The fixture's place is known only at run time, so the row holds a marker that the test
        // replaces.
        QTest::newRow("on no other drive: z:")
            << QStringLiteral("elsewhere") << QStringLiteral("z:<top>\\elsewhere");
    }
    void showsHostPathsThroughTheLongestRoot() {
        QFETCH(QString, host);
        QFETCH(QString, drivePath);
        // Drive roots are stored without links, so a path through a linked temporary folder would
        // match none of them.
        const fs::path canonicalTop = fs::canonical(fixture_.path(QStringLiteral(".")));
        QString top = QString::fromStdString(canonicalTop.string());
        // The inner replace changes top itself and returns it: /tmp/a becomes \tmp\a, and the row
        // expects z:\tmp\a\elsewhere. The host path below is therefore built from canonicalTop,
        // not from top.
        drivePath.replace(QStringLiteral("<top>"), top.replace(u'/', u'\\'));
        QCOMPARE(fixture_.fileSystem().ToDrivePath(canonicalTop / host.toStdString()), drivePath);
    }
};

QTEST_GUILESS_MAIN(TestDrivePaths)
#include "test_drive_paths.moc"
