// A copy into a disk image, killed at random moments: reads then see the
// screen file with its old or its new bytes and change nothing; once the
// image has been written again, the file holds what they saw, fsck.fat finds
// the volume clean, and no name is left that the old system would show.
#include "bytes_to_end.h"
#include "drive_file_system.h"
#include "fat_image.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ImageKind)

class TestImageKills : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString image_;
    ImageKind kind_ = ImageKind::Fat16;
    QString volume() const { return VolumeOf(image_, kind_); }

    DriveFileSystem files() const {
        return DriveFileSystem(DriveMap::Read(dir_.filePath(QStringLiteral("map")).toStdString()),
                               dir_.path().toStdString());
    }

    void writeHost(const QString& name, const QByteArray& bytes) const {
        QFile f(dir_.filePath(QStringLiteral("a/") + name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

    // Whether a replacement was under way: its journal or a temporary name.
    bool interrupted() const {
        const QByteArray all =
            RunTool(QStringLiteral("mdir"),
                    {QStringLiteral("-a"), QStringLiteral("-b"), QStringLiteral("-/"),
                     QStringLiteral("-i"), volume(), QStringLiteral("::")})
                .output;
        return all.contains("KORVANE");
    }

    QByteArray imageBytes() const {
        QFile f(image_);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static QByteArray readAll(const OpenedFile& file) { return BytesToEnd(file.fd.get()); }

  private slots:
    void initTestCase() {
        // Orphaned commands of a killed copy become this process's children.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    }

    void killedCopiesLeaveOldOrNew_data() {
        QTest::addColumn<ImageKind>("kind");
        QTest::newRow("FAT16") << ImageKind::Fat16;
        QTest::newRow("FAT32") << ImageKind::Fat32;
        QTest::newRow("FAT16 in an MBR disk") << ImageKind::MbrFat16;
    }
    void killedCopiesLeaveOldOrNew() {
        QFETCH(ImageKind, kind);
        if (const QString why = WhyKindCannotBeWritten(kind); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        kind_ = kind;
        image_ = dir_.filePath(QStringLiteral("c.img"));
        MakeFatImage(image_, kind_);
        QFile::remove(dir_.filePath(QStringLiteral("map/c:")));
        QFile::remove(dir_.filePath(QStringLiteral("map/a:")));
        QDir(dir_.path()).mkpath(QStringLiteral("map"));
        QDir(dir_.path()).mkpath(QStringLiteral("a"));
        QFile::link(image_, dir_.filePath(QStringLiteral("map/c:")));
        QFile::link(dir_.filePath(QStringLiteral("a")), dir_.filePath(QStringLiteral("map/a:")));
        // Long enough copies that a kill lands in the middle of one.
        const QByteArray original(2 << 20, 'o'), first(2 << 20, '1'), second(3 << 20, '2');
        WriteWithMtools(volume(), QStringLiteral("::WINDOWS/LOGOW.SYS"), original);
        writeHost(QStringLiteral("first.bmp"), first);
        writeHost(QStringLiteral("second.bmp"), second);
        writeHost(QStringLiteral("other.bmp"), "other");

        // How long a copy takes here, only to spread the kills over it.
        QElapsedTimer timer;
        timer.start();
        files().CopyFile(QStringLiteral("a:\\second.bmp"),
                         QStringLiteral("c:\\windows\\logow.sys"));
        const qint64 copyMicroseconds = qMax<qint64>(timer.nsecsElapsed() / 1000, 1000);

        constexpr int kKills = 50;
        int caughtMidway = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                const DriveFileSystem drives = files();
                for (int i = 0;; ++i) {
                    drives.CopyFile(i % 2 ? QStringLiteral("a:\\second.bmp")
                                          : QStringLiteral("a:\\first.bmp"),
                                    QStringLiteral("c:\\windows\\logow.sys"));
                }
            }
            ::usleep(useconds_t(QRandomGenerator::global()->bounded(copyMicroseconds * 2)));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            QVERIFY(WIFSIGNALED(status));
            // The mtools command it ran dies with it; wait until it has.
            while (::waitpid(-1, nullptr, 0) > 0) {
            }
            QVERIFY(WIFSIGNALED(status));
            caughtMidway += interrupted() ? 1 : 0;

            // Reads see the file old or new, and change nothing.
            const QByteArray image = imageBytes();
            const DriveFileSystem again = files();
            QCOMPARE(again.LookUpName(QStringLiteral("c:\\windows\\logow.sys")),
                     QStringLiteral("LOGOW.SYS"));
            const QByteArray seen =
                readAll(again.OpenForReading(QStringLiteral("c:\\windows\\logow.sys")));
            QVERIFY2(
                seen == original || seen == first || seen == second,
                qPrintable(QStringLiteral("kill %1: %2 bytes read").arg(kill).arg(seen.size())));
            QVERIFY2(imageBytes() == image, qPrintable(QString::number(kill)));
            // The next write finishes or undoes the cut-short copy first, as
            // the reads saw it.
            again.CopyFile(QStringLiteral("a:\\other.bmp"), QStringLiteral("c:\\other.tst"));
            const QByteArray now = ReadWithMtools(volume(), QStringLiteral("::WINDOWS/LOGOW.SYS"));
            QVERIFY2(now == seen,
                     qPrintable(QStringLiteral("kill %1: %2 bytes").arg(kill).arg(now.size())));
            QVERIFY2(FsckClean(image_, kind_), qPrintable(QString::number(kill)));
            QVERIFY2(!interrupted(), qPrintable(QString::number(kill)));
        }
        qInfo("%d kills, %d of them in the middle of a replacement", kKills, caughtMidway);
        QVERIFY(caughtMidway >= kKills / 5);
    }
};

QTEST_GUILESS_MAIN(TestImageKills)
#include "test_image_kills.moc"
