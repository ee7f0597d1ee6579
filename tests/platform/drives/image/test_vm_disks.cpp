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
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void AddFormats() {
    QTest::addColumn<int>("format");
    QTest::addColumn<ImageKind>("kind");
    for (int i = 0; i < kEditedVmFormats; ++i) {
        for (const auto& [kind, named] : {std::pair{ImageKind::Fat16, "FAT16"},
                                          std::pair{ImageKind::MbrFat16, "an MBR disk"}}) {
            QTest::newRow(qPrintable(Named(EditedVmFormat(i)) + QStringLiteral(", ") +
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

// What a monolithicFlat descriptor made by qemu-img names its extent.
constexpr char kFlatExtent[] = "\"old-flat.vmdk\"";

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
        const VmDiskMap map(kind, EditedVmFormat(format));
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
        const VmDiskMap map(kind, EditedVmFormat(format));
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
        QFile linkedFile(linked);
        QVERIFY(linkedFile.open(QIODevice::ReadOnly));
        const QByteArray digest =
            QCryptographicHash::hash(linkedFile.readAll(), QCryptographicHash::Sha256);
        linkedFile.close();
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

    // VMware's kinds that QEMU cannot write in place, descriptors whose
    // extents are not regular files beside them, and snapshots (which hold
    // only their changes) are refused for reading and writing alike, with
    // why; nothing outside the disk's folder is written, and nothing waits.
    void refusesVmdks_data() {
        QTest::addColumn<QString>("subformat");
        QTest::addColumn<QByteArray>("from"); // in the descriptor
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("special"); // what takes the extent's place
        QTest::addColumn<QString>("said");
        const QByteArray extent(kFlatExtent);
        auto row = [&](const char* tag, const char* subformat, const QByteArray& from,
                       const QByteArray& to, const char* special, const char* said) {
            QTest::newRow(tag) << QString::fromLatin1(subformat) << from << to
                               << QString::fromLatin1(special) << QString::fromUtf8(said);
        };
        const char* flat = "monolithicFlat";
        row("streamOptimized", "streamOptimized", {}, {}, "",
            "streamOptimized VMDK, which Korvane cannot edit");
        row("an ESX flat disk", flat, "createType=\"monolithicFlat\"", "createType=\"vmfs\"", "",
            "a VMware ESX disk (vmfs)");
        row("an extent two folders up", flat, extent, "\"../../victim.txt\"", "",
            "which is not a file in its own folder");
        // QEMU reads a line's words as sscanf does, past any white space.
        row("an extent two folders up, behind a vertical tab", flat, extent, "\"../../victim.txt\"",
            "vertical tab", "which is not a file in its own folder");
        row("an absolute extent elsewhere", flat, extent, "\"VICTIM\"", "",
            "which is not a file in its own folder");
        row("a FIFO extent", flat, {}, {}, "fifo", "which is not a regular file");
        row("a symbolic link as extent", flat, {}, {}, "link", "which is a symbolic link");
        row("a missing extent", flat, {}, {}, "missing", "which cannot be opened");
        row("a read-only extent", flat, "RW ", "RDONLY ", "", "the access RDONLY");
        row("a sparse extent in a flat disk", flat, "FLAT", "SPARSE", "", "the type SPARSE");
        row("a malformed extent", flat, extent, "old-flat.vmdk", "", "an extent line");
        row("a snapshot", flat, "parentCID=ffffffff",
            "parentCID=12345678\nparentFileNameHint=\"base.vmdk\"", "",
            "is a VMware snapshot of \"base.vmdk\"");
        // QEMU does not take it for a disk of its own.
        row("one piece of a split sparse disk", "twoGbMaxExtentSparse", {}, {}, "piece",
            "does not open as a VMDK disk");
    }
    void refusesVmdks() {
        QFETCH(QString, subformat);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, special);
        QFETCH(QString, said);
        const QByteArray options = "subformat=" + subformat.toLatin1();
        const VmFormat vmdk{"vmdk", options.constData(), "vmdk", true};
        VmDiskMap map(ImageKind::Fat16, vmdk);
        map.writeHost(QStringLiteral("p.bmp"), "new");
        // The disk lies two folders down, so that "../../" leads to a file
        // of the test's own: a copy of the extent, which QEMU would take.
        QDir top(map.dir.path());
        QVERIFY(top.mkpath(QStringLiteral("vm/disk")));
        const QString folder = map.dir.filePath(QStringLiteral("vm/disk/"));
        for (const QString& name : top.entryList({QStringLiteral("old*.vmdk")}, QDir::Files)) {
            QVERIFY(QFile::rename(map.dir.filePath(name), folder + name));
        }
        const QString extent = folder + QStringLiteral("old-flat.vmdk");
        const QString victim = map.dir.filePath(QStringLiteral("victim.txt"));
        if (QFile::exists(extent)) {
            QVERIFY(QFile::copy(extent, victim));
        }
        QString mapped = folder + QStringLiteral("old.vmdk");
        QByteArray descriptor = FileBytes(mapped);
        to.replace("VICTIM", victim.toUtf8());
        if (!from.isEmpty()) {
            QVERIFY(descriptor.contains(from));
            descriptor.replace(from, to);
            if (special == QLatin1String("vertical tab")) {
                QVERIFY(descriptor.contains("\nRW "));
                descriptor.replace("\nRW ", "\n\vRW ");
            }
            WriteBytes(mapped, descriptor);
        }
        if (special == QLatin1String("fifo") || special == QLatin1String("link") ||
            special == QLatin1String("missing")) {
            QVERIFY(QFile::rename(extent, folder + QStringLiteral("moved")));
            if (special == QLatin1String("fifo")) {
                QCOMPARE(::mkfifo(extent.toLocal8Bit().constData(), 0600), 0);
            } else if (special == QLatin1String("link")) {
                QVERIFY(QFile::link(folder + QStringLiteral("moved"), extent));
            }
        }
        if (special == QLatin1String("piece")) {
            mapped = folder + QStringLiteral("old-s001.vmdk");
        }
        QFile::remove(map.dir.filePath(QStringLiteral("map/c:")));
        QVERIFY(QFile::link(mapped, map.dir.filePath(QStringLiteral("map/c:"))));
        const QByteArray victimBytes = FileBytes(victim);
        const DriveFileSystem files = map.files();
        for (const bool write : {false, true}) {
            try {
                OpenTheDrive(files, write);
                QFAIL("the disk was opened");
            } catch (const PlatformError& e) {
                QVERIFY2(e.description().contains(said), qPrintable(e.description()));
            }
        }
        QCOMPARE(FileBytes(victim), victimBytes);
    }

    // The old system may run between two writes of a session and damage
    // the volume, writing only a flat VMDK's extent: the second write checks
    // again and refuses.
    void damageToAnExtentBetweenTwoWritesIsSeen() {
        VmDiskMap map(ImageKind::Fat16, kVmdkFormats[1]);
        map.writeHost(QStringLiteral("p.bmp"), "new");
        const DriveFileSystem files = map.files();
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        // LOGO.SYS's first cluster marked free in every FAT of the FAT16
        // volume, which is the extent's bytes as they are.
        const QString extent = map.dir.filePath(QStringLiteral("old-flat.vmdk"));
        const QByteArray shown = RunTool(QStringLiteral("mshowfat"), {QStringLiteral("-i"), extent,
                                                                      QStringLiteral("::LOGO.SYS")})
                                     .output;
        const quint32 cluster =
            shown.mid(shown.indexOf('<') + 1).split('-').first().split('>').first().toUInt();
        QVERIFY(cluster >= 2);
        QFile f(extent);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const QByteArray boot = f.read(512);
        const auto word = [&](int at) { return qFromLittleEndian<quint16>(boot.constData() + at); };
        for (int fat = 0; fat < boot[16]; ++fat) {
            QVERIFY(f.seek((word(14) + fat * word(22)) * qint64(word(11)) + cluster * 2));
            QCOMPARE(f.write(QByteArray(2, '\0')), 2);
        }
        f.close();
        QVERIFY(!FsckClean(extent, ImageKind::Fat16));
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("written over a volume damaged since the session's last write");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("damaged")),
                     qPrintable(e.description()));
        }
    }

    // A folder NAME.lck beside the disk or one of its extents, or beside the
    // machine's .vmx, is VMware's sign of a running machine: the disk is
    // read, but not written.
    void vmwareLocksHoldTheDisk_data() {
        QTest::addColumn<QString>("lock");
        QTest::newRow("the disk's") << QStringLiteral("old.vmdk.lck");
        QTest::newRow("its extent's") << QStringLiteral("old-flat.vmdk.lck");
        QTest::newRow("the machine's") << QStringLiteral("Windows 98.vmx.lck");
    }
    void vmwareLocksHoldTheDisk() {
        QFETCH(QString, lock);
        VmDiskMap map(ImageKind::Fat16, kVmdkFormats[1]);
        map.writeHost(QStringLiteral("p.bmp"), "new");
        QVERIFY(QDir(map.dir.path()).mkdir(lock));
        const DriveFileSystem files = map.files();
        QCOMPARE(BytesToEnd(files.OpenForReading(QStringLiteral("c:\\logo.sys")).fd.get()),
                 QByteArray("the old logo"));
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("a disk that VMware runs was written");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), EBUSY);
            QVERIFY2(e.description().contains(lock), qPrintable(e.description()));
        }
        QCOMPARE(map.seen().logo, QByteArray("the old logo"));
    }
};

QTEST_GUILESS_MAIN(TestVmDisks)
#include "test_vm_disks.moc"
