#include "fat_mount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// What a test writes through the mount must be in the image once unmounted:
// mtools reads it back from the image file alone.
class TestFatMount : public QObject {
    Q_OBJECT

    // Enough bytes for several clusters, none of them alike, so that a
    // broken or misordered cluster chain shows.
    static QByteArray Content() {
        QByteArray bytes(10000, '\0');
        for (int i = 0; i < bytes.size(); ++i) {
            bytes[i] = char((i * 7 + i / 256) & 0xff);
        }
        return bytes;
    }

    static QByteArray ReadImage(const QString& image, qint64 offset, qint64 size) {
        QFile file(image);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
            return "<unreadable>";
        }
        return file.read(size);
    }

  private slots:
    void writesLandInTheImage_data() {
        QTest::addColumn<FatMount::Type>("type");
        QTest::addColumn<qint64>("sizeKiB");
        // Where the boot sector names the file system type, which differs
        // between FAT12/16 and FAT32.
        QTest::addColumn<qint64>("typeOffset");
        QTest::addColumn<QByteArray>("typeName");
        QTest::newRow("FAT12") << FatMount::Type::Fat12 << qint64(4096) << qint64(54)
                               << QByteArray("FAT12   ");
        QTest::newRow("FAT16") << FatMount::Type::Fat16 << qint64(16384) << qint64(54)
                               << QByteArray("FAT16   ");
        QTest::newRow("FAT32") << FatMount::Type::Fat32 << qint64(40960) << qint64(82)
                               << QByteArray("FAT32   ");
    }

    void writesLandInTheImage() {
        QFETCH(FatMount::Type, type);
        QFETCH(qint64, sizeKiB);
        QFETCH(qint64, typeOffset);
        QFETCH(QByteArray, typeName);
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        const QString mtype = QStandardPaths::findExecutable(QStringLiteral("mtype"));
        if (mtype.isEmpty()) {
            QSKIP("mtype is not installed (Debian package mtools).");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image = dir.filePath(QStringLiteral("c.img"));
        const QString point = dir.filePath(QStringLiteral("c"));
        const QString written = point + QStringLiteral("/DATA.BIN");
        QVERIFY(QDir().mkdir(point));

        FatMount mount(image, point, sizeKiB, type);
        QVERIFY2(mount.mounted(), qPrintable(mount.error()));
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(Content()), Content().size());
        file.close();
        QVERIFY2(mount.unmount(), qPrintable(mount.error()));

        // Written before the mount was there, the file would be in the folder.
        QVERIFY(!QFile::exists(written));
        QCOMPARE(ReadImage(image, typeOffset, typeName.size()), typeName);
        QProcess reader;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // fusefat leaves a FAT16 image's second FAT entry at 0x8000, which
        // mtools takes for a damaged FAT; the files themselves are sound.
        environment.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
        reader.setProcessEnvironment(environment);
        reader.start(mtype, {QStringLiteral("-i"), image, QStringLiteral("::DATA.BIN")});
        QVERIFY(reader.waitForFinished(30000));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        QVERIFY(reader.readAllStandardOutput() == Content());
    }

    // A mount that cannot be made says why, at once and without leaving
    // fusefat behind.
    void reportsWhyItCannotMount_data() {
        QTest::addColumn<bool>("imageExists");
        QTest::addColumn<bool>("pointExists");
        QTest::newRow("image already there") << true << true;
        QTest::newRow("no mount point folder") << false << false;
    }

    void reportsWhyItCannotMount() {
        QFETCH(bool, imageExists);
        QFETCH(bool, pointExists);
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString image = dir.filePath(QStringLiteral("c.img"));
        const QString point = dir.filePath(QStringLiteral("c"));
        if (imageExists) {
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        if (pointExists) {
            QVERIFY(QDir().mkdir(point));
        }

        FatMount mount(image, point, 16384);
        QVERIFY(!mount.mounted());
        QVERIFY(!mount.error().isEmpty());
        QVERIFY2(mount.unmount(), qPrintable(mount.error()));
    }
};

QTEST_GUILESS_MAIN(TestFatMount)
#include "test_fat_mount.moc"
