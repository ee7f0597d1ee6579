#include "bounded_view.h"
#include "bytes_to_end.h"
#include "drive_file_system.h"
#include "fat_image.h"
#include "host/file_descriptor.h"
#include "map/drive_map.h"
#include "names/file_pattern.h"
#include "platform_error.h"
#include "vm_disk.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void AddFormats() {
    QTest::addColumn<int>("format");
    QTest::addColumn<ImageKind>("kind");
    for (int i = 0; i < int(std::size(kVmFormats)); ++i) {
        for (const auto& [kind, named] : {std::pair{ImageKind::Fat16, "FAT16"},
                                          std::pair{ImageKind::MbrFat16, "an MBR disk"}}) {
            QTest::newRow(qPrintable(Named(kVmFormats[i]) + QStringLiteral(", ") +
                                     QString::fromLatin1(named)))
                << i << kind;
        }
    }
}

// A program that holds the disk for writing as a running virtual machine
// does: QEMU's own daemon, with its image locks, serving nothing.
struct RunningMachine {
    QProcess daemon;
    explicit RunningMachine(const VmDiskMap& map) {
        daemon.start(
            QStringLiteral("qemu-storage-daemon"),
            {QStringLiteral("--blockdev"),
             QStringLiteral("driver=file,node-name=f,filename=%1").arg(map.disk),
             QStringLiteral("--blockdev"),
             QStringLiteral("driver=%1,node-name=d,file=f")
                 .arg(QString::fromLatin1(map.format.driver)),
             QStringLiteral("--export"),
             QStringLiteral("type=fuse,id=e,node-name=d,mountpoint=%1,writable=on").arg(map.disk)});
        // Mounted over the disk itself: a FUSE export needs a file to cover,
        // and once it is there the daemon has its locks.
        for (int i = 0; i < 500 && !Covered(map.disk); ++i) {
            QTest::qWait(10);
        }
    }
    static bool Covered(const QString& disk) {
        struct stat file {
        }, folder{};
        return ::stat(disk.toLocal8Bit().constData(), &file) == 0 &&
               ::stat(QFileInfo(disk).path().toLocal8Bit().constData(), &folder) == 0 &&
               file.st_dev != folder.st_dev;
    }
    ~RunningMachine() {
        daemon.terminate();
        daemon.waitForFinished(10000);
    }
};

} // namespace

// qcow2, VHDX, VDI and dynamic VHD disks, edited in place through QEMU's
// block layer and checked with QEMU's and mtools' own readers.
class TestVmDisks : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (const QString why = WhyVmDisksCannotBeTested(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }

    // Browsing, preview and look-up change none of the disk's bytes and
    // not its times either.
    void readsWithoutWriting_data() { AddFormats(); }
    void readsWithoutWriting() {
        QFETCH(int, format);
        QFETCH(ImageKind, kind);
        const VmDiskMap map(kind, kVmFormats[format]);
        struct stat before {};
        QCOMPARE(::stat(map.disk.toLocal8Bit().constData(), &before), 0);
        const QByteArray digest = map.digest();
        const DriveFileSystem files = map.files();
        const ResolvedPath root = files.ResolveDirectory(QStringLiteral("c:\\"));
        QCOMPARE(files.ListSubdirectories(root), QStringList{QStringLiteral("WINDOWS")});
        QCOMPARE(files.ListFiles(root, FilePattern(QStringLiteral("*.*"))),
                 QStringList{QStringLiteral("LOGO.SYS")});
        QCOMPARE(BytesToEnd(files.OpenForReading(QStringLiteral("c:\\logo.sys")).fd.get()),
                 QByteArray("the old logo"));
        QCOMPARE(map.digest(), digest);
        struct stat after {};
        QCOMPARE(::stat(map.disk.toLocal8Bit().constData(), &after), 0);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // An install and a new file land in the disk, which QEMU then finds
    // whole, whose volume fsck.fat finds clean, and which 7z reads on its
    // own, container, MBR and FAT alike; nothing of Korvane's is left.
    void writesInPlace_data() { AddFormats(); }
    void writesInPlace() {
        QFETCH(int, format);
        QFETCH(ImageKind, kind);
        const VmDiskMap map(kind, kVmFormats[format]);
        const QByteArray picture(100000, 'p');
        map.writeHost(QStringLiteral("p.bmp"), picture);
        const DriveFileSystem files = map.files();
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\windows\\logos.sys"));
        const VmDiskMap::Seen seen = map.seen();
        QVERIFY2(seen.whole(), qPrintable(seen.said));
        QCOMPARE(seen.logo, picture);
        QCOMPARE(seen.logoBy7z, picture);
        QVERIFY2(!seen.names.join(u' ').contains(QStringLiteral("KORVANE")),
                 qPrintable(seen.names.join(u' ')));
        QCOMPARE(
            BytesToEnd(files.OpenForReading(QStringLiteral("c:\\windows\\logos.sys")).fd.get()),
            picture);
    }

    // A disk that a running machine holds is read as it stands, and refused
    // for writing with its holder named, untouched.
    void aDiskInUseIsReadButNotWritten_data() {
        QTest::addColumn<int>("format");
        for (int i : {0, 2, 3, 5}) {
            QTest::newRow(qPrintable(Named(kVmFormats[i]))) << i;
        }
    }
    void aDiskInUseIsReadButNotWritten() {
        QFETCH(int, format);
        VmDiskMap map(ImageKind::Fat16, kVmFormats[format]);
        map.writeHost(QStringLiteral("p.bmp"), "new");
        // The machine's daemon covers the disk with its view, so Korvane is
        // pointed at the disk through a second name, a hard link.
        const QString linked = map.dir.filePath(QStringLiteral("linked"));
        QVERIFY(::link(map.disk.toLocal8Bit().constData(), linked.toLocal8Bit().constData()) == 0);
        QFile::remove(map.dir.filePath(QStringLiteral("map/c:")));
        QFile::link(linked, map.dir.filePath(QStringLiteral("map/c:")));
        const QByteArray digest = map.digest();
        const RunningMachine machine(map);
        QVERIFY(RunningMachine::Covered(map.disk));
        const DriveFileSystem files = map.files();
        QCOMPARE(BytesToEnd(files.OpenForReading(QStringLiteral("c:\\logo.sys")).fd.get()),
                 QByteArray("the old logo"));
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("a disk in use was written");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), EBUSY);
            QVERIFY2(e.description().contains(QStringLiteral("qemu-storage-d")),
                     qPrintable(e.description()));
        }
        QFile linkedFile(linked);
        QVERIFY(linkedFile.open(QIODevice::ReadOnly));
        QCOMPARE(QCryptographicHash::hash(linkedFile.readAll(), QCryptographicHash::Sha256),
                 digest);
    }

    // The top of a chain is written through its backing file, whose bytes
    // stay as they were: the old system's disk as a virtual machine's
    // snapshot sees it.
    void writesTheTopOfAChain_data() {
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<QString>("baseFormat");
        QTest::newRow("over a raw disk named by its name") << false << QStringLiteral("raw");
        QTest::newRow("over a raw disk named by its whole path") << true << QStringLiteral("raw");
        QTest::newRow("over a qcow2") << false << QStringLiteral("qcow2");
    }
    void writesTheTopOfAChain() {
        QFETCH(bool, absolute);
        QFETCH(QString, baseFormat);
        VmDiskMap map(ImageKind::MbrFat16, kVmFormats[0]);
        const QString base = map.dir.filePath(QStringLiteral("base.") + baseFormat);
        QVERIFY(QFile::rename(map.disk, map.dir.filePath(QStringLiteral("made.qcow2"))));
        QCOMPARE(QemuImg({QStringLiteral("convert"), QStringLiteral("-O"), baseFormat,
                          map.dir.filePath(QStringLiteral("made.qcow2")), base})
                     .status,
                 0);
        QCOMPARE(QemuImg({QStringLiteral("create"), QStringLiteral("-f"), QStringLiteral("qcow2"),
                          QStringLiteral("-b"), absolute ? base : QFileInfo(base).fileName(),
                          QStringLiteral("-F"), baseFormat, map.disk})
                     .status,
                 0);
        QFile baseFile(base);
        QVERIFY(baseFile.open(QIODevice::ReadOnly));
        const QByteArray baseBytes = baseFile.readAll();
        map.writeHost(QStringLiteral("p.bmp"), "new");
        const DriveFileSystem files = map.files();
        QCOMPARE(BytesToEnd(files.OpenForReading(QStringLiteral("c:\\logo.sys")).fd.get()),
                 QByteArray("the old logo"));
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        const VmDiskMap::Seen seen = map.seen();
        QVERIFY2(seen.whole(), qPrintable(seen.said));
        QCOMPARE(seen.logo, QByteArray("new"));
        QVERIFY(baseFile.seek(0));
        QVERIFY(baseFile.readAll() == baseBytes);
    }

    // A machine that has its disk open without locking it holds it all the
    // same; a view of Korvane's own, which another thread's read may hold
    // while a write starts, does not.
    void whoHoldsTheDisk_data() {
        QTest::addColumn<bool>("ownView");
        QTest::newRow("a program that has it open") << false;
        QTest::newRow("a view of Korvane's own") << true;
    }
    void whoHoldsTheDisk() {
        QFETCH(bool, ownView);
        VmDiskMap map(ImageKind::Fat16, kVmFormats[0]);
        map.writeHost(QStringLiteral("p.bmp"), "new");
        QProcess opener;
        std::unique_ptr<BoundedView> view;
        const FileDescriptor disk(::open(map.disk.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
        QVERIFY(disk.valid());
        if (ownView) {
            view = std::make_unique<BoundedView>(
                std::vector<int>{disk.get()},
                QStringList{QStringLiteral("driver=file,node-name=f,filename=%1,read-only=on,"
                                           "locking=off")
                                .arg(BoundedView::kImageInDaemon)},
                QStringLiteral("f"), false, map.disk);
        } else {
            opener.setStandardInputFile(map.disk);
            opener.start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(opener.waitForStarted());
        }
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QVERIFY2(ownView, "a disk that another program has open was written");
            QCOMPARE(map.seen().logo, QByteArray("new"));
        } catch (const PlatformError& e) {
            QVERIFY2(!ownView && e.number() == EBUSY &&
                         e.description().contains(QStringLiteral("(sleep, process")),
                     qPrintable(e.description()));
            QCOMPARE(map.seen().logo, QByteArray("the old logo"));
        }
        opener.kill();
        opener.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestVmDisks)
#include "test_vm_disks.moc"
