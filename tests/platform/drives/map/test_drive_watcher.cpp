#include "drive_list.h"
#include "fat_mount.h"
#include "fixture_drive.h"
#include "host/mount_table.h"
#include "map/drive_watcher.h"
#include "platform_error.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/mount.h>

namespace fs = std::filesystem;

// The drive list follows the map folder while the program runs, and keeps
// the drive in use even when it goes.
class TestDriveWatcher : public QObject {
    Q_OBJECT

  private slots:
    void theDriveListFollowsTheMap() {
        FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("d"));
        fixture.write(QStringLiteral("mountinfo"), "");
        DriveFileSystem files = fixture.fileSystem();
        DriveWatcher watcher(files.map(), fixture.mapFolder(),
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
        DriveWatcher watcher(files.map(), fixture.mapFolder(), ThisProcessMountTable());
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
};

QTEST_MAIN(TestDriveWatcher)
#include "test_drive_watcher.moc"
