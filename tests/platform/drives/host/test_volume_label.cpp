#include "fat_image.h"
#include "host/volume_label.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// FAT volume labels as libblkid reads them, on volumes that the real tools
// made: libblkid's LABEL is the root folder's label entry, the one that
// mlabel sets and DOS shows; the boot sector's copy (LABEL_FATBOOT) is not
// taken, so a label found only there is none.
class TestVolumeLabel : public QObject {
    Q_OBJECT

  private slots:
    // mlabel reads the label it is given in the locale's encoding.
    void initTestCase() { qputenv("LC_ALL", "C.UTF-8"); }

    void readsTheLabel_data() {
        QTest::addColumn<QString>("format");       // mformat or mkfs.fat
        QTest::addColumn<QStringList>("options");  // its options; "IMAGE" is the image
        QTest::addColumn<QString>("mlabel");       // a label that mlabel sets afterwards, if any
        QTest::addColumn<QByteArray>("bootLabel"); // 11 bytes for the boot sector's copy, if any
        QTest::addColumn<qint64>("offset"); // where the volume starts in an MBR disk, if not 0
        QTest::addColumn<QString>("label");
        const QString mkfs = QStringLiteral("mkfs.fat");
        const QStringList fat16 = {"-C", "-F", "16", "-s", "1", "IMAGE", "4096"};
        const QStringList fat16Labelled = QStringList{"-n", "OLDPC"} + fat16;
        auto row = [](const char* tag, const QString& format, const QStringList& options,
                      const QString& mlabel, const QByteArray& bootLabel, qint64 offset,
                      const QString& label) {
            QTest::newRow(tag) << format << options << mlabel << bootLabel << offset << label;
        };
        row("FAT12", QStringLiteral("mformat"),
            {"-C", "-f", "1440", "-v", "FLOPPY", "-i", "IMAGE", "::"}, {}, {}, 0,
            QStringLiteral("FLOPPY"));
        row("FAT16", mkfs, fat16Labelled, {}, {}, 0, QStringLiteral("OLDPC"));
        row("FAT32", mkfs, {"-C", "-F", "32", "-s", "1", "-n", "WIN98", "IMAGE", "34000"}, {}, {},
            0, QStringLiteral("WIN98"));
        row("no label", mkfs, fat16, {}, {}, 0, {});
        row("NO NAME, formatters' word for none", mkfs, fat16, QStringLiteral("NO NAME"), {}, 0,
            {});
        row("a label set later", mkfs, fat16Labelled, QStringLiteral("WIN95"), {}, 0,
            QStringLiteral("WIN95"));
        row("a label in the root folder only", mkfs, fat16Labelled, {}, "NO NAME    ", 0,
            QStringLiteral("OLDPC"));
        row("a label in the boot sector only", mkfs, fat16, {}, "BOOTONLY   ", 0, {});
        row("a FAT32 label in the boot sector only", mkfs,
            {"-C", "-F", "32", "-s", "1", "IMAGE", "34000"}, {}, "BOOTONLY   ", 0, {});
        // Code page 437's "Ä" is byte 0x8E, which is no UTF-8: shown escaped.
        row("a letter of the code page", mkfs, fat16, QString::fromUtf8("ÄPFEL"), {}, 0,
            QStringLiteral("%8EPFEL"));
        row("a partition of an MBR disk", mkfs, fat16Labelled, {}, {}, 2048 * 512,
            QStringLiteral("OLDPC"));
    }
    void readsTheLabel() {
        QFETCH(QString, format);
        QFETCH(QStringList, options);
        QFETCH(QString, mlabel);
        QFETCH(QByteArray, bootLabel);
        QFETCH(qint64, offset);
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("volume.img"));
        {
            QFile out(image);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(FormattedVolume(format, options));
        }
        if (!mlabel.isEmpty()) {
            QCOMPARE(RunTool(QStringLiteral("mlabel"), {"-i", image, "::" + mlabel}).status, 0);
        }
        QFile file(image);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray volume = file.readAll();
        if (!bootLabel.isEmpty()) {
            const bool fat32 = volume[22] == 0 && volume[23] == 0;
            volume.replace(fat32 ? 0x47 : 0x2B, 11, bootLabel);
        }
        const qint64 size = volume.size();
        if (offset != 0) {
            volume = MbrDisk(offset + size, {{0, 0x06, quint32(offset / 512), quint32(size / 512)}},
                             {{quint32(offset / 512), volume}});
        }
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(volume), qint64(volume.size()));
        file.close();

        const int fd = ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const QString label = FatVolumeLabel(fd, std::uint64_t(offset), std::uint64_t(size));
        // All that follows the offset, when no size is given.
        const QString toTheEnd = FatVolumeLabel(fd, std::uint64_t(offset), 0);
        // An MBR is no FAT volume.
        const QString atTheDisk = offset != 0 ? FatVolumeLabel(fd, 0, 0) : QString();
        ::close(fd);
        QTEST(label, "label");
        QTEST(toTheEnd, "label");
        QCOMPARE(atTheDisk, QString());
    }

    // The serial is the volume ID that the formatter wrote into the extended
    // boot record, read beside the label in one probe; a FAT12 or FAT16
    // volume without that record (DOS before 4), or one with an ID of 0, has
    // none.
    void readsTheSerial_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("noExtendedRecord"); // the record's signature cleared
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("label");
        const QString mkfs = QStringLiteral("mkfs.fat");
        QTest::newRow("FAT12 from mformat")
            << QStringLiteral("mformat") << QStringList{"-C", "-f",     "1440", "-N",    "0badcafe",
                                                        "-v", "FLOPPY", "-i",   "IMAGE", "::"}
            << false << QStringLiteral("0BAD-CAFE") << QStringLiteral("FLOPPY");
        QTest::newRow("FAT16") << mkfs
                               << QStringList{"-C",       "-F", "16",    "-s",    "1",   "-i",
                                              "1234abcd", "-n", "OLDPC", "IMAGE", "4096"}
                               << false << QStringLiteral("1234-ABCD") << QStringLiteral("OLDPC");
        QTest::newRow("FAT32") << mkfs << QStringList{"-C", "-F",       "32",    "-s",   "1",
                                                      "-i", "9abc0001", "IMAGE", "34000"}
                               << false << QStringLiteral("9ABC-0001") << QString();
        QTest::newRow("an ID of 0")
            << mkfs << QStringList{"-C", "-F", "16", "-s", "1", "-i", "0", "IMAGE", "4096"} << false
            << QString() << QString();
        QTest::newRow("no extended boot record")
            << mkfs << QStringList{"-C", "-F", "16", "-s", "1", "-i", "1234abcd", "IMAGE", "4096"}
            << true << QString() << QString();
    }
    void readsTheSerial() {
        QFETCH(QString, format);
        QFETCH(QStringList, options);
        QFETCH(bool, noExtendedRecord);
        QByteArray volume = FormattedVolume(format, options);
        if (noExtendedRecord) {
            const bool fat32 = volume[22] == 0 && volume[23] == 0;
            volume[fat32 ? 0x42 : 0x26] = 0;
        }
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("volume.img")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(volume), qint64(volume.size()));
        file.close();
        const int fd = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const FatVolumeIdentity identity = FatVolumeIdentityOf(fd, 0, 0);
        const QString label = FatVolumeLabel(fd, 0, 0);
        ::close(fd);
        QTEST(identity.serial, "serial");
        QTEST(identity.label, "label");
        QCOMPARE(label, identity.label);
    }

    void noFatNoLabel() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("zeros.img")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1 << 20, '\0'));
        file.close();
        const int fd = ::open(file.fileName().toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        QCOMPARE(FatVolumeLabel(fd, 0, 0), QString());
        QCOMPARE(FatVolumeIdentityOf(fd, 0, 0), FatVolumeIdentity());
        ::close(fd);
        QCOMPARE(FatVolumeLabel(-1, 0, 0), QString());
        QCOMPARE(FatVolumeIdentityOf(-1, 0, 0), FatVolumeIdentity());
    }
};

QTEST_GUILESS_MAIN(TestVolumeLabel)
#include "test_volume_label.moc"
