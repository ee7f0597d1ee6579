#include "bytes_to_end.h"
#include "drive_file_system.h"
#include "fat_image.h"
#include "platform_error.h"
#include "vm_disk.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

namespace {

// The raw bytes of a qcow2's internal snapshot, as qemu-img reads them.
QByteArray SnapshotBytes(const VmDiskMap& map, const QString& snapshot) {
    const QString raw = map.dir.filePath(QStringLiteral("snapshot.raw"));
    QFile::remove(raw);
    const ToolResult converted =
        QemuImg({QStringLiteral("convert"), QStringLiteral("-f"), QStringLiteral("qcow2"),
                 QStringLiteral("-l"), QStringLiteral("snapshot.name=") + snapshot,
                 QStringLiteral("-O"), QStringLiteral("raw"), map.disk, raw});
    const QByteArray bytes = converted.status == 0 ? FileBytes(raw) : QByteArray();
    QFile::remove(raw);
    return bytes;
}

// The disks that lean on another, as their programs leave them beside it.
enum class Child {
    VmdkDescriptor,   // a VMware snapshot's descriptor in text
    VmdkSparse,       // a sparse VMware snapshot, made by qemu-img
    VmdkWindowsPath,  // a descriptor that names its parent by the host's path
    VmdkOfAnother,    // a snapshot of another disk
    VboxWithChildren, // a VirtualBox machine that lists a snapshot below the disk
    VboxWithout,      // one that lists the disk alone
    VdiDifferencing,  // a differencing VDI whose parent UUID is the disk's
    VdiOfAnother,     // one whose parent is another disk
};

QByteArray SnapshotDescriptor(const QByteArray& parent) {
    return "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=87654321\n"
           "createType=\"monolithicSparse\"\nparentFileNameHint=\"" +
           parent + "\"\n\nRW 8192 SPARSE \"old-000001-s001.vmdk\"\n";
}

QByteArray Vbox(bool withChild) {
    const QByteArray child = withChild ? "<HardDisk uuid=\"{b}\" location=\"Snapshots/{b}.vdi\" "
                                         "format=\"VDI\"/>"
                                       : "";
    return "<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" "
           "version=\"1.16-linux\"><Machine uuid=\"{m}\" name=\"Windows 98\">"
           "<MediaRegistry><HardDisks><HardDisk uuid=\"{a}\" location=\"old.vdi\" "
           "format=\"VDI\" type=\"Normal\">" +
           child + "</HardDisk></HardDisks></MediaRegistry></Machine></VirtualBox>\n";
}

// A copy of the VDI `parent` made a differencing disk: its image type 4
// and its parent UUID `parentUuid`, with a UUID of its own.
void MakeDifferencingVdi(const QString& parent, const QString& child,
                         const QByteArray& parentUuid) {
    QByteArray header = FileBytes(parent);
    qToLittleEndian<quint32>(4, header.data() + 0x4c);
    header.replace(0x188, 16, QByteArray(16, 'c'));
    header.replace(0x1a8, 16, parentUuid);
    WriteBytes(child, header);
}

} // namespace

// Chains of disks: a write goes to the current state alone, and never into
// a disk that another one leans on.
class TestSnapshotDisks : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (const QString missing = WhyVmDisksCannotBeTested(); !missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
    }

    // A qcow2's internal snapshots keep their content, byte for byte, as
    // QEMU reads them; only the current state takes the write.
    void internalSnapshotsKeepTheirContent() {
        const VmDiskMap map(ImageKind::MbrFat16, kVmFormats[0]);
        for (const char* name : {"installed", "configured"}) {
            QCOMPARE(QemuImg({QStringLiteral("snapshot"), QStringLiteral("-c"),
                              QString::fromLatin1(name), map.disk})
                         .status,
                     0);
        }
        const QByteArray installed = SnapshotBytes(map, QStringLiteral("installed"));
        const QByteArray configured = SnapshotBytes(map, QStringLiteral("configured"));
        QVERIFY(!installed.isEmpty() && !configured.isEmpty());
        const QByteArray picture(100000, 'p');
        map.writeHost(QStringLiteral("p.bmp"), picture);
        map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        const VmDiskMap::Seen seen = map.seen();
        QVERIFY(seen.whole());
        QCOMPARE(seen.logo, picture);
        QVERIFY(SnapshotBytes(map, QStringLiteral("installed")) == installed);
        QVERIFY(SnapshotBytes(map, QStringLiteral("configured")) == configured);
    }

    // A disk that another disk beside it leans on is refused for writing,
    // the child named, and left as it was; a disk whose neighbours lean on
    // another is written.
    void aParentIsNotWritten_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<Child>("child");
        QTest::addColumn<QString>("named"); // the child, or "" where the write goes ahead
        const int sparseVmdk = 6, vdi = 3;
        QTest::newRow("a VMware snapshot's descriptor")
            << sparseVmdk << Child::VmdkDescriptor << QStringLiteral("old-000001.vmdk");
        QTest::newRow("a sparse VMware snapshot")
            << sparseVmdk << Child::VmdkSparse << QStringLiteral("old-000001.vmdk");
        QTest::newRow("a snapshot naming its parent by the host's path")
            << sparseVmdk << Child::VmdkWindowsPath << QStringLiteral("old-000001.vmdk");
        QTest::newRow("a snapshot of another disk") << sparseVmdk << Child::VmdkOfAnother << "";
        QTest::newRow("a VirtualBox machine with a snapshot")
            << vdi << Child::VboxWithChildren << QStringLiteral("Snapshots/{b}.vdi");
        QTest::newRow("a VirtualBox machine without") << vdi << Child::VboxWithout << "";
        QTest::newRow("a differencing VDI")
            << vdi << Child::VdiDifferencing << QStringLiteral("child.vdi");
        QTest::newRow("a differencing VDI of another disk") << vdi << Child::VdiOfAnother << "";
    }
    void aParentIsNotWritten() {
        QFETCH(int, format);
        QFETCH(Child, child);
        QFETCH(QString, named);
        const VmDiskMap map(ImageKind::Fat16, EditedVmFormat(format));
        map.writeHost(QStringLiteral("p.bmp"), "new");
        const QString beside = map.dir.filePath(QStringLiteral("old-000001.vmdk"));
        switch (child) {
        case Child::VmdkDescriptor:
            WriteBytes(beside, SnapshotDescriptor("old.vmdk"));
            break;
        case Child::VmdkSparse:
            QCOMPARE(
                QemuImg({QStringLiteral("create"), QStringLiteral("-f"), QStringLiteral("vmdk"),
                         QStringLiteral("-b"), QStringLiteral("old.vmdk"), QStringLiteral("-F"),
                         QStringLiteral("vmdk"), beside})
                    .status,
                0);
            break;
        case Child::VmdkWindowsPath:
            WriteBytes(beside, SnapshotDescriptor("C:\\VMs\\Windows 98\\old.vmdk"));
            break;
        case Child::VmdkOfAnother:
            WriteBytes(map.dir.filePath(QStringLiteral("other.vmdk")), "# Disk DescriptorFile\n");
            WriteBytes(beside, SnapshotDescriptor("other.vmdk"));
            break;
        case Child::VboxWithChildren:
        case Child::VboxWithout:
            WriteBytes(map.dir.filePath(QStringLiteral("Windows 98.vbox")),
                       Vbox(child == Child::VboxWithChildren));
            break;
        case Child::VdiDifferencing:
        case Child::VdiOfAnother:
            MakeDifferencingVdi(map.disk, map.dir.filePath(QStringLiteral("child.vdi")),
                                child == Child::VdiDifferencing ? FileBytes(map.disk).mid(0x188, 16)
                                                                : QByteArray(16, 'o'));
            break;
        }
        const QByteArray digest = FileBytes(map.disk);
        try {
            map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QVERIFY2(named.isEmpty(), "a disk that another leans on was written");
            QCOMPARE(map.seen().logo, QByteArray("new"));
        } catch (const PlatformError& e) {
            QVERIFY2(!named.isEmpty() && e.number() == EBUSY &&
                         e.description().contains(map.dir.filePath(named)),
                     qPrintable(e.description()));
            QVERIFY(FileBytes(map.disk) == digest);
        }
    }
};

QTEST_GUILESS_MAIN(TestSnapshotDisks)
#include "test_snapshot_disks.moc"
