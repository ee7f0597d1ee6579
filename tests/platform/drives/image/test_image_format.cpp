/*
 * Builds disk images in memory and checks what ReadImageLayout and DiskFormatOf make of them.
 * initTestCase formats the shared volumes with real tools. Each _data slot then wraps those
 * volumes in partition tables, VHD footers or container signatures, and its matching test slot
 * writes one image per row to an anonymous memory file and reads it back. A refusal arrives as a
 * PlatformError, whose text is matched against the row; a layout that may be read but not written
 * carries its reason in notWritable.
 */
#include "fat_image.h"
#include "host/file_descriptor.h"
#include "image_format.h"
#include "platform_error.h"

#include <QTest>
#include <QtEndian>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The footer of a VHD: `type` 2 is fixed, 3 dynamic, 4 differencing.
QByteArray VhdFooter(quint64 size, quint32 type) {
    // VHD fields are big-endian. The size goes in twice, as the original size at byte 40 and the
    // current size at byte 48, and the type goes in at byte 60. All other fields stay zero, the
    // checksum among them, so the rows that use this footer expect it to be accepted without one.
    QByteArray footer(512, '\0');
    footer.replace(0, 8, "conectix");
    qToBigEndian(quint64(size), footer.data() + 40);
    qToBigEndian(quint64(size), footer.data() + 48);
    qToBigEndian(type, footer.data() + 60);
    return footer;
}

// What ReadImageLayout finds in `image`, named /tmp/old.img.
ImageLayout LayoutOf(const QByteArray& image) {
    // The name given to memfd_create never reaches the messages; the path they quote is the one
    // passed to ReadImageLayout below. The write leaves the file offset at the image's end, so the
    // reader gets a descriptor that has not been rewound.
    const FileDescriptor fd(::memfd_create("image", MFD_CLOEXEC));
    if (!fd.valid() ||
        ::write(fd.get(), image.constData(), std::size_t(image.size())) != ssize_t(image.size())) {
        // A short write counts as a failure too, since a truncated image would test something
        // other than what its row describes.
        throw PlatformError(errno, QStringLiteral("The test cannot make its image."));
    }
    return ReadImageLayout(fd.get(), QStringLiteral("/tmp/old.img"));
}

// Filled once by initTestCase, which Qt Test runs before the data slots, and only read afterwards.
// A row that needs altered bytes changes its own copy.
QByteArray fat12, fat16, fat32, fat16Of16MiB;

} // namespace

// Where the FAT volume of an image lies, from the image's bytes alone: raw
// volumes, MBR disks, fixed VHDs, and what is refused with which message.
class TestImageFormat : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        fat12 = FormattedVolume(QStringLiteral("mformat"),
                                {"-C", "-f", "1440", "-v", "FLOPPY", "-i", "IMAGE", "::"});
        // 512-byte clusters make FAT16 of a small volume, and FAT32 of 33 MiB.
        fat16 = FormattedVolume(QStringLiteral("mkfs.fat"),
                                {"-C", "-F", "16", "-s", "1", "IMAGE", "4096"});
        // The tool counts in blocks of 1024 bytes, so 34000 blocks are 68000 sectors. At one
        // sector per cluster that leaves more than the 65525 clusters FAT32 needs, even after the
        // FATs are taken off. The 4096 blocks above give 4194304 bytes, the figure the messages
        // below expect.
        fat32 = FormattedVolume(QStringLiteral("mkfs.fat"),
                                {"-C", "-F", "32", "-s", "1", "IMAGE", "34000"});
        // 32768 sectors of 512 bytes are 16777216 bytes, the volume size that the row with a
        // 100-sector partition expects to be quoted.
        fat16Of16MiB =
            FormattedVolume(QStringLiteral("mformat"),
                            {"-C", "-T", "32768", "-h", "16", "-s", "32", "-i", "IMAGE", "::"});
    }

    void placesTheVolume_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("refused"); // a part of the message, or "" for a layout
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("bits");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("writable");
        const quint32 fat12Sectors = quint32(fat12.size() / 512);
        const quint32 fat16Sectors = quint32(fat16.size() / 512);
        // With a FAT12 volume of 2880 sectors, the FAT16 volume starts at sector 4928, directly
        // behind it, and the disk ends with the last FAT16 sector. There is no slack, so cutting
        // bytes off the disk cuts the volume.
        const quint32 second = 2048 + fat12Sectors; // where a FAT16 volume follows the FAT12 one
        const qint64 disk = qint64(second + fat16Sectors) * 512;
        // Volume contents are given apart from the partition entries, so a row can lay down real
        // FAT volumes under a table that describes them wrongly.
        const std::vector<std::pair<quint32, QByteArray>> both = {{2048, fat12}, {second, fat16}};
        auto layout = [](const char* tag, const QByteArray& image, qint64 offset, int bits,
                         qint64 bytes, bool writable = true) {
            QTest::newRow(tag) << image << QString() << offset << bits << bytes << writable;
        };
        // The layout columns are fillers here: a refused row fails before they are compared.
        auto refusal = [](const char* tag, const QByteArray& image, const char* said) {
            QTest::newRow(tag) << image << QString::fromUtf8(said) << qint64(0) << 0 << qint64(0)
                               << false;
        };

        layout("a raw FAT12 volume", fat12, 0, 12, fat12.size());
        layout("a raw FAT16 volume", fat16, 0, 16, fat16.size());
        layout("a raw FAT32 volume", fat32, 0, 32, fat32.size());
        // FAT32 is told by its 16-bit FAT length of 0, as the kernel and
        // mtools tell it, whatever its count of root entries says: the
        // dirty flag's place depends on it.
        QByteArray rootEntries = fat32;
        // Calling data() detaches the copy, so the shared fat32 stays as formatted. Byte 17 of the
        // boot sector holds the count of root entries.
        qToLittleEndian(quint16(512), rootEntries.data() + 17);
        layout("a FAT32 volume that gives a count of root entries", rootEntries, 0, 32,
               fat32.size());
        // The active flag 0x80 outranks table order: the FAT12 entry comes first, yet the second
        // entry is expected.
        layout("the active FAT partition",
               MbrDisk(disk, {{0, 0x01, 2048, fat12Sectors}, {0x80, 0x06, second, fat16Sectors}},
                       both),
               qint64(second) * 512, 16, fat16.size());
        // First means first in the table, not lowest on the disk. The overlap row below lists the
        // partition at the higher sector ahead of the one at 2048 and expects the former.
        layout(
            "the first FAT partition when none is active",
            MbrDisk(
                disk,
                {{0, 0x83, 1, 100}, {0, 0x01, 2048, fat12Sectors}, {0, 0x06, second, fat16Sectors}},
                both),
            2048 * 512, 12, fat12.size());
        layout("an active partition that is not FAT is passed over",
               MbrDisk(disk, {{0x80, 0x83, 2048, fat12Sectors}, {0, 0x0E, second, fat16Sectors}},
                       both),
               qint64(second) * 512, 16, fat16.size());
        // Overlaps and an entry smaller than its volume are read, though not
        // written (refusesToWrite below).
        layout("partitions that overlap",
               MbrDisk(disk, {{0, 0x06, second, fat16Sectors}, {0, 0x06, 2048, second}}, both),
               qint64(second) * 512, 16, fat16.size(), false);
        // The entry claims 8 sectors, or 4096 bytes, but the expected size is the volume's own,
        // taken from its boot sector.
        layout("an entry shorter than its volume", MbrDisk(disk, {{0, 0x01, 2048, 8}}, both),
               2048 * 512, 12, fat12.size(), false);
        // The 512-byte footer behind the data is not counted in the volume.
        layout("a fixed VHD", fat16 + VhdFooter(fat16.size(), 2), 0, 16, fat16.size());

        refusal("shorter than a sector", QByteArray(511, '\0'), "too short to hold a file system");
        refusal("nothing but zeros", QByteArray(8192, '\0'), "holds no FAT file system");
        refusal("a raw volume cut short", fat16.left(1 << 20),
                "cut short: its FAT16 volume needs 4194304 bytes, but the image holds only "
                "1048576");
        // The file does hold all 4194304 bytes of the volume. The disk size in the footer,
        // 1048576, is the limit that counts.
        refusal("a fixed VHD whose disk is smaller than its volume", fat16 + VhdFooter(1 << 20, 2),
                "needs 4194304 bytes, but the image holds only");
        // A container is opened as the raw disk that QEMU serves, so one here
        // lies inside a disk.
        refusal("a dynamic VHD", fat16 + VhdFooter(fat16.size(), 3), "a vpc image inside a disk");
        refusal("a FAT partition cut short",
                MbrDisk(disk - 4096, {{0, 0x06, second, fat16Sectors}}, both),
                "cut short: its FAT16 volume needs");
        // The empty first entry still takes a number, so the message says partition 2. Its start,
        // 4096 * 512 = 2097152, lies past the 1048576-byte image.
        refusal("a FAT partition beyond the end",
                MbrDisk(1 << 20, {{0, 0, 0, 0}, {0, 0x06, 4096, 8}}),
                "partition 2 (from byte 2097152, 4096 bytes long) lies beyond the image's end");
        refusal("a FAT partition without FAT", MbrDisk(1 << 20, {{0x80, 0x06, 64, 100}}),
                "partition 1 (from byte 32768, 51200 bytes long) is marked FAT, but holds no FAT "
                "file system");
        // A real FAT12 volume lies at sector 2048, but the entry's type 0x83 decides: contents are
        // not probed behind a type that is not FAT.
        refusal("an MBR disk without a FAT partition",
                MbrDisk(disk, {{0x80, 0x83, 2048, fat12Sectors}}, both),
                "an MBR disk with no FAT partition");
        refusal("a GPT disk", MbrDisk(1 << 20, {{0, 0xEE, 1, 2047}}), "a GPT disk");
        // One entry of type 0xEE is enough to refuse the disk, even behind a usable FAT entry.
        refusal("a GPT disk beside FAT partitions",
                MbrDisk(disk, {{0, 0x06, 2048, fat12Sectors}, {0, 0xEE, 1, 2047}}, both),
                "a GPT disk");
    }
    void placesTheVolume() {
        QFETCH(QByteArray, image);
        QFETCH(QString, refused);
        try {
            const ImageLayout layout = LayoutOf(image);
            // Reached only when nothing was thrown, so a row that expects a refusal fails here.
            QVERIFY2(refused.isEmpty(), "taken instead of refused");
            QTEST(qint64(layout.offset), "offset");
            QTEST(layout.bits, "bits");
            QTEST(qint64(layout.volumeBytes), "bytes");
            // An empty notWritable means the volume may be written.
            QTEST(layout.notWritable.isEmpty(), "writable");
        } catch (const PlatformError& e) {
            QVERIFY2(!refused.isEmpty() && e.description().contains(refused),
                     qPrintable(e.description()));
        }
    }

    // The container is told by its signature; a differencing disk, which
    // QEMU would open without its parent's bytes, is refused, and so is an
    // ESX sparse VMDK.
    void tellsTheContainer_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("format"); // a DiskFormat, or -1 where refused
        QTest::addColumn<QString>("refused");
        // The signature sits at byte 0x40 and the little-endian image type at 0x4c, inside an
        // otherwise intact FAT16 boot sector. The container must therefore win over the FAT volume
        // it seems to be.
        auto vdi = [](quint32 type) {
            QByteArray header = fat16;
            header.replace(0x40, 4, QByteArray("\x7f\x10\xda\xbe", 4));
            qToLittleEndian(type, header.data() + 0x4c);
            return header;
        };
        auto taken = [](const char* tag, const QByteArray& image, DiskFormat format) {
            QTest::newRow(tag) << image << int(format) << QString();
        };
        auto refused = [](const char* tag, const QByteArray& image, const char* said) {
            QTest::newRow(tag) << image << -1 << QString::fromUtf8(said);
        };
        taken("a raw volume", fat16, DiskFormat::Raw);
        // A fixed VHD keeps its data from byte 0 with only a footer behind it, so it reads as a
        // raw disk.
        taken("a fixed VHD", fat16 + VhdFooter(fat16.size(), 2), DiskFormat::Raw);
        taken("a qcow2", QByteArray("QFI\xfb", 4) + fat16, DiskFormat::Qcow2);
        taken("a VHDX", QByteArray("vhdxfile") + fat16, DiskFormat::Vhdx);
        taken("a dynamic VDI", vdi(1), DiskFormat::Vdi);
        taken("a fixed VDI", vdi(2), DiskFormat::Vdi);
        taken("a dynamic VHD", VhdFooter(fat16.size(), 3) + fat16 + VhdFooter(fat16.size(), 3),
              DiskFormat::Vpc);
        // Only the footer at the end names the format here, so looking at the start of the file is
        // not enough.
        taken("a dynamic VHD whose header copy is lost", fat16 + VhdFooter(fat16.size(), 3),
              DiskFormat::Vpc);
        refused("an undo VDI", vdi(3), "a differencing or undo VDI image");
        refused("a differencing VDI", vdi(4), "a differencing or undo VDI image");
        refused("a differencing VHD",
                VhdFooter(fat16.size(), 4) + fat16 + VhdFooter(fat16.size(), 4),
                "a differencing VHD image");
        refused("a differencing VHD by its footer", fat16 + VhdFooter(fat16.size(), 4),
                "a differencing VHD image");
        taken("a sparse VMDK", QByteArray("KDMV") + fat16, DiskFormat::Vmdk);
        // This image is 32 bytes of text, so telling the format must not depend on reading a whole
        // sector.
        taken("a VMDK's descriptor", QByteArray("# Disk DescriptorFile\nversion=1\n"),
              DiskFormat::Vmdk);
        refused("an ESX sparse VMDK", QByteArray("COWD") + fat16, "a VMware ESX sparse disk");
    }
    void tellsTheContainer() {
        QFETCH(QByteArray, image);
        QFETCH(int, format);
        QFETCH(QString, refused);
        const FileDescriptor fd(::memfd_create("image", MFD_CLOEXEC));
        QVERIFY(fd.valid() && ::write(fd.get(), image.constData(), std::size_t(image.size())) ==
                                  ssize_t(image.size()));
        try {
            QCOMPARE(int(DiskFormatOf(fd.get(), QStringLiteral("/tmp/old.img"))), format);
        } catch (const PlatformError& e) {
            QVERIFY2(format == -1 && e.description().contains(refused),
                     qPrintable(e.description()));
            // Each refusal must open with the quoted path, whatever container it names.
            QVERIFY(e.description().startsWith(QStringLiteral("\"/tmp/old.img\" is ")));
        }
    }

    // A partition table that does not give the volume a partition of its
    // own: mtools would write wherever the boot sector says the volume
    // lies, into the partitions beside it or past the disk. Each is refused
    // for writing, by a message that names the image and the partition;
    // where a volume can be read at the partition's start, it is read.
    void refusesToWrite_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("said");
        const quint32 fat12Sectors = quint32(fat12.size() / 512);
        const quint32 fat16Sectors = quint32(fat16.size() / 512);
        // The disk ends exactly where the FAT12 volume does, so an entry even one sector too long
        // runs past it.
        const qint64 fat12Disk = qint64(2048 + fat12Sectors) * 512;
        auto row = [](const char* tag, const QByteArray& image, bool readable,
                      const QString& said) { QTest::newRow(tag) << image << readable << said; };
        // With 8192 volume sectors the first partition gets 4096, and the second starts at sector
        // 6144, in the middle of the volume.
        row("a FAT volume larger than its partition, another partition after it",
            MbrDisk(qint64(2048 + fat16Sectors) * 512,
                    {{0x80, 0x06, 2048, fat16Sectors / 2},
                     {0, 0x83, 2048 + fat16Sectors / 2, fat16Sectors / 2}},
                    {{2048, fat16}}),
            true,
            QStringLiteral("partition 1 (from byte 1048576, %1 bytes long) holds a FAT16 volume "
                           "of %2 bytes, which runs past the partition's end")
                .arg(fat16.size() / 2)
                .arg(fat16.size()));
        row("a 100-sector partition holding a 16 MiB volume",
            MbrDisk((2048 + 32768) * 512, {{0x80, 0x06, 2048, 100}}, {{2048, fat16Of16MiB}}), true,
            QStringLiteral("partition 1 (from byte 1048576, 51200 bytes long) holds a FAT16 volume "
                           "of 16777216 bytes, which runs past"));
        // The first entry covers sectors 1024 to 3071 and the active one starts at 2048. The
        // message is told from the chosen partition's side, so it begins with partition 2.
        row("partitions that overlap",
            MbrDisk(qint64(2048 + fat16Sectors) * 512,
                    {{0, 0x0B, 1024, 2048}, {0x80, 0x06, 2048, fat16Sectors}}, {{2048, fat16}}),
            true,
            QStringLiteral("partition 2 (from byte 1048576, %1 bytes long) overlaps partition 1 "
                           "(from byte 524288, 1048576 bytes long)")
                .arg(fat16.size()));
        // The volume is intact at the entry's start, but an empty entry is refused for reading as
        // well.
        row("a zero-length entry", MbrDisk(fat12Disk, {{0x80, 0x01, 2048, 0}}, {{2048, fat12}}),
            false,
            QStringLiteral("partition 1 (from byte 1048576, 0 bytes long) is marked FAT but is "
                           "empty"));
        row("an extended entry",
            MbrDisk(fat12Disk, {{0, 0x0F, 2048, fat12Sectors}}, {{2048, fat12}}), false,
            QStringLiteral("partition 1 (from byte 1048576, %1 bytes long) is an extended "
                           "partition")
                .arg(fat12.size()));
        row("a partition past the file's end",
            MbrDisk(fat12Disk, {{0, 0x01, 2048, fat12Sectors + 8}}, {{2048, fat12}}), true,
            QStringLiteral("partition 1 (from byte 1048576, %1 bytes long) runs past the image's "
                           "end at byte %2")
                .arg(fat12.size() + 8 * 512)
                .arg(fat12Disk));
        // One extra sector covers exactly the 512-byte footer. The file is long enough for the
        // entry, so only a check against the footer's start at fat12Disk finds this.
        row("a fixed VHD's partition reaching into its footer",
            MbrDisk(fat12Disk, {{0, 0x01, 2048, fat12Sectors + 1}}, {{2048, fat12}}) +
                VhdFooter(quint64(fat12Disk), 2),
            true,
            QStringLiteral("partition 1 (from byte 1048576, %1 bytes long) reaches into the fixed "
                           "VHD's footer, which starts at byte %2")
                .arg(fat12.size() + 512)
                .arg(fat12Disk));
    }
    void refusesToWrite() {
        QFETCH(QByteArray, image);
        QFETCH(bool, readable);
        QFETCH(QString, said);
        const QString expected = QStringLiteral("\"/tmp/old.img\": ") + said;
        try {
            const ImageLayout layout = LayoutOf(image);
            QVERIFY2(readable, "read instead of refused");
            QVERIFY2(layout.notWritable.contains(expected), qPrintable(layout.notWritable));
            QVERIFY(layout.notWritable.endsWith(QStringLiteral("Korvane does not write to it.")));
        } catch (const PlatformError& e) {
            // A row marked readable must not throw, even when the message is the expected one.
            QVERIFY2(!readable && e.description().contains(expected), qPrintable(e.description()));
        }
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestImageFormat)
#include "test_image_format.moc"
