#include "drive_list.h"
#include "fat_image.h"
#include "fat_mount.h"
#include "fixture_drive.h"
#include "host/mount_table.h"
#include "map/drive_watcher.h"
#include "platform_error.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The bytes of a file opened through the drives.
QByteArray ReadAll(const DriveFileSystem& files, const QString& path) {
    const OpenedFile opened = files.OpenForReading(path);
    QByteArray bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(opened.fd.get(), buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

// The errno of the error that resolving `path` raises, 0 where it resolves.
int ResolveError(const DriveFileSystem& files, const QString& path, QString* told = nullptr) {
    try {
        (void)files.Resolve(path);
        return 0;
    } catch (const PlatformError& error) {
        if (told) {
            *told = error.description();
        }
        return error.number();
    }
}

} // namespace

// The drive list follows the map folder while the program runs, and keeps
// the drive in use even when it goes; a found disk keeps its letter.
class TestDriveWatcher : public QObject {
    Q_OBJECT

  private slots:
    void theDriveListFollowsTheMap() {
        FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("d"));
        fixture.write(QStringLiteral("mountinfo"), "");
        DriveFileSystem files = fixture.fileSystem();
        // Read without mounts: no found disk holds a letter yet.
        DriveWatcher watcher(files.map(), LetterBook(), fixture.mapFolder(),
                             fixture.path(QStringLiteral("mountinfo")));
        DriveList drives(files);
        connect(&watcher, &DriveWatcher::changed, &drives, [&](const DriveMap& map) {
            files.ReplaceMap(map);
            drives.refresh(files);
        });
        QSignalSpy noticed(&drives, &DriveList::changed);
        drives.setDrive(QStringLiteral("c:"));

        fixture.mapDrive('d', fixture.path(QStringLiteral("d")));
        QTRY_COMPARE(drives.count(), 3);
        QVERIFY(drives.itemText(1).startsWith(QStringLiteral("d: [")));
        QVERIFY(files.map().find('d'));
        QVERIFY(drives.drive().startsWith(QStringLiteral("c:")));

        // The drive in use goes: it stays listed and selected, until the next
        // action that reads it says it is gone.
        fs::remove(fixture.mapFolder() / "c:");
        QTRY_VERIFY(!files.map().find('c'));
        QVERIFY(drives.drive().startsWith(QStringLiteral("c:")));
        QCOMPARE(drives.count(), 3);
        QCOMPARE(noticed.count(), 0);
        QVERIFY_THROWS_EXCEPTION(PlatformError, files.Resolve(QStringLiteral("c:\\")));
    }

    // A disk mounted while the program runs is found: the mount table tells.
    void aDiskMountedLaterIsFound() {
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("oldpc"));
        DriveFileSystem files = fixture.fileSystem();
        DriveWatcher watcher(files.map(), LetterBook(), fixture.mapFolder(),
                             ThisProcessMountTable());
        connect(&watcher, &DriveWatcher::changed, this,
                [&](const DriveMap& map) { files.ReplaceMap(map); });
        QSignalSpy changed(&watcher, &DriveWatcher::changed);
        const fs::path point = fixture.path(QStringLiteral("oldpc"));
        FatMount fat(fixture.path(QStringLiteral("oldpc.img")).c_str(), point.c_str(), 16 * 1024);
        QVERIFY2(fat.mounted(), qPrintable(fat.error()));
        fixture.makeDirectory(QStringLiteral("oldpc/WINDOWS"));
        fixture.write(QStringLiteral("oldpc/IO.SYS"), "");
        // The marks are there now; the next mount anywhere makes the mount
        // table signal, and the watcher looks again.
        fixture.makeDirectory(QStringLiteral("other"));
        const fs::path other = fixture.path(QStringLiteral("other"));
        QVERIFY(::mount("korvane-test", other.c_str(), "tmpfs", 0, "size=64k") == 0);
        auto unmount = qScopeGuard([&] { ::umount(other.c_str()); });
        QTRY_VERIFY(changed.count() > 0);
        bool found = false;
        for (const MappedDrive& drive : files.map().drives()) {
            found = found || drive.root == point;
        }
        QVERIFY(found);
    }

    // A found disk that goes keeps its letter, not ready: the drive list says
    // so, a path on it says that the disk is not mounted, where it was and
    // its label (one resolved before it went too), and its old place is no
    // longer that drive. A map entry made
    // for its letter meanwhile waits for the next start, and the list says
    // that too. The mount tables are the test's own.
    void aFoundDiskThatGoesKeepsItsLetter_data() {
        QTest::addColumn<bool>("labelled"); // the source is an image labelled OLDPC
        QTest::addColumn<bool>("mapEntry"); // a map entry c: comes while the disk holds c:
        QTest::addColumn<bool>("back");     // the disk is mounted again at the end
        QTest::addColumn<QString>("shown"); // c:'s line in the list; "@" for the mount point
        const QString gone = QStringLiteral("c: [not ready: the FAT disk last mounted at @");
        const QString waits = QStringLiteral("; the map's c: takes effect at the next start]");
        QTest::newRow("not mounted")
            << true << false << false << gone + QStringLiteral(", label OLDPC, is not mounted]");
        QTest::newRow("not mounted, no label")
            << false << false << false << gone + QStringLiteral(" is not mounted]");
        QTest::newRow("not mounted, a map entry waiting")
            << true << true << false
            << gone + QStringLiteral(", label OLDPC, is not mounted") + waits;
        QTest::newRow("mounted again")
            << true << false << true
            << QStringLiteral("c: [found: the FAT disk mounted at @, label OLDPC]");
        QTest::newRow("mounted again, a map entry waiting")
            << true << true << true
            << QStringLiteral("c: [found: the FAT disk mounted at @, label OLDPC") + waits;
    }
    void aFoundDiskThatGoesKeepsItsLetter() {
        QFETCH(bool, labelled);
        QFETCH(bool, mapEntry);
        QFETCH(bool, back);
        QFETCH(QString, shown);
        FixtureDrive fixture;
        fs::remove(fixture.mapFolder() / "c:");
        fixture.makeDirectory(QStringLiteral("media/oldpc/WINDOWS"));
        fixture.write(QStringLiteral("media/oldpc/IO.SYS"), "");
        const fs::path point = fixture.path(QStringLiteral("media/oldpc"));
        std::string source = "/dev/korvane-test-none";
        if (labelled) {
            fixture.write(QStringLiteral("oldpc.img"),
                          FormattedVolume(QStringLiteral("mkfs.fat"),
                                          {"-C", "-F", "12", "-n", "OLDPC", "IMAGE", "1440"}));
            source = fixture.path(QStringLiteral("oldpc.img")).string();
        }
        const fs::path table = fixture.path(QStringLiteral("mountinfo"));
        auto mounted = [&](bool there) {
            fixture.write(QStringLiteral("mountinfo"),
                          there ? QByteArray::fromStdString("36 35 98:0 / " + point.string() +
                                                            " rw - vfat " + source + " rw\n")
                                : QByteArray());
        };
        mounted(true);
        LetterBook letters;
        DriveFileSystem files(DriveMap::Read(fixture.mapFolder(), table, letters),
                              fixture.path(QStringLiteral(".")));
        DriveWatcher watcher(files.map(), std::move(letters), fixture.mapFolder(), table);
        DriveList drives(files);
        connect(&watcher, &DriveWatcher::changed, &drives, [&](const DriveMap& map) {
            files.ReplaceMap(map);
            drives.refresh(files);
        });
        QVERIFY(files.map().find('c'));
        QCOMPARE(files.map().find('c')->root, point);
        // Resolved while the disk is there, used after it went.
        const ResolvedPath before = files.Resolve(QStringLiteral("c:\\"));

        if (mapEntry) {
            fixture.mapDrive('c', fixture.path(QStringLiteral("c")));
            watcher.reread();
        }
        mounted(false);
        watcher.reread();
        if (back) {
            mounted(true);
            watcher.reread();
        }
        const QString where = QString::fromStdString(point.string());
        QCOMPARE(drives.itemText(0), QString(shown).replace(u'@', where));
        QString told;
        const int error = ResolveError(files, QStringLiteral("c:\\io.sys"), &told);
        if (back) {
            QCOMPARE(error, 0);
            // The disk's file, not the map's folder.
            QVERIFY(files.Resolve(QStringLiteral("c:\\io.sys")).exists());
            QCOMPARE(files.ToDrivePath(point / "IO.SYS"), QStringLiteral("c:\\IO.SYS"));
        } else {
            QCOMPARE(error, ENOMEDIUM);
            QVERIFY2(told.contains(where) && told.contains(QStringLiteral("not mounted")),
                     qPrintable(told));
            QCOMPARE(told.contains(QStringLiteral("OLDPC")), labelled);
            QVERIFY(files.ToDrivePath(point).startsWith(QStringLiteral("z:")));
            try {
                (void)files.ReadFolder(before);
                QFAIL("a folder on a drive that is not ready was read");
            } catch (const PlatformError& error) {
                QCOMPARE(error.number(), ENOMEDIUM);
            }
        }
    }

    // Two real FAT disks mounted one after the other while the watcher runs:
    // the first keeps c: wherever the second is mounted, so c:\logo.sys goes
    // on naming the first disk's file; unmounted, it leaves c: not ready.
    void aDiskMountedLaterTakesANewLetter_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("the second at a place that sorts first")
            << QStringLiteral("oldpc-b") << QStringLiteral("oldpc-a");
        QTest::newRow("the second at a place that sorts last")
            << QStringLiteral("oldpc-a") << QStringLiteral("oldpc-b");
    }
    void aDiskMountedLaterTakesANewLetter() {
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        QFETCH(QString, first);
        QFETCH(QString, second);
        FixtureDrive fixture;
        const fs::path noMap = fixture.path(QStringLiteral("no-map"));
        LetterBook letters;
        DriveFileSystem files(DriveMap::Read(noMap, ThisProcessMountTable(), letters),
                              fixture.path(QStringLiteral(".")));
        QVERIFY2(!files.map().find('c'), "an old PC's disk is mounted on this machine already");
        DriveWatcher watcher(files.map(), std::move(letters), noMap, ThisProcessMountTable());
        connect(&watcher, &DriveWatcher::changed, this,
                [&](const DriveMap& map) { files.ReplaceMap(map); });
        // Each disk's marks are made before the event loop runs again, so the
        // watcher's reading after its mount finds it whole.
        auto disk = [&](const QString& name) {
            fixture.makeDirectory(name);
            auto fat = std::make_unique<FatMount>(
                QString::fromStdString(fixture.path(name + QStringLiteral(".img")).string()),
                QString::fromStdString(fixture.path(name).string()), 16 * 1024);
            if (fat->mounted()) {
                fixture.makeDirectory(name + QStringLiteral("/WINDOWS"));
                fixture.write(name + QStringLiteral("/IO.SYS"), "");
                fixture.write(name + QStringLiteral("/LOGO.SYS"), name.toUtf8() + "'s logo");
            }
            return fat;
        };
        auto root = [&](char letter) {
            const MappedDrive* drive = files.map().find(letter);
            return drive && drive->notReady.isEmpty() ? drive->root : fs::path();
        };

        const std::unique_ptr<FatMount> one = disk(first);
        QVERIFY2(one->mounted(), qPrintable(one->error()));
        QTRY_COMPARE(root('c'), fixture.path(first));
        const std::unique_ptr<FatMount> two = disk(second);
        QVERIFY2(two->mounted(), qPrintable(two->error()));
        QTRY_COMPARE(root('d'), fixture.path(second));
        QCOMPARE(root('c'), fixture.path(first));
        QCOMPARE(ReadAll(files, QStringLiteral("c:\\logo.sys")), first.toUtf8() + "'s logo");
        QCOMPARE(ReadAll(files, QStringLiteral("d:\\logo.sys")), second.toUtf8() + "'s logo");

        QVERIFY2(one->unmount(), qPrintable(one->error()));
        QTRY_VERIFY(files.map().find('c') && !files.map().find('c')->notReady.isEmpty());
        QCOMPARE(ResolveError(files, QStringLiteral("c:\\logo.sys")), ENOMEDIUM);
        QCOMPARE(root('d'), fixture.path(second));
        QCOMPARE(ReadAll(files, QStringLiteral("d:\\logo.sys")), second.toUtf8() + "'s logo");
    }
};

QTEST_MAIN(TestDriveWatcher)
#include "test_drive_watcher.moc"
