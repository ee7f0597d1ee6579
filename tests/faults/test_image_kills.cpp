// A copy into a disk image, killed at random moments: once the image has been
// opened again, the screen file holds its old or its new bytes, fsck.fat
// finds the volume clean, and no name is left that the old system would show.
#include "drive_file_system.h"
#include "fat_image.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class TestImageKills : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString image_;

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
                     QStringLiteral("-i"), image_, QStringLiteral("::")})
                .output;
        return all.contains("KORVANE");
    }

  private slots:
    void killedCopiesLeaveOldOrNew() {
        image_ = dir_.filePath(QStringLiteral("c.img"));
        MakeFatImage(image_, ImageKind::Fat16);
        QDir(dir_.path()).mkpath(QStringLiteral("map"));
        QDir(dir_.path()).mkpath(QStringLiteral("a"));
        QFile::link(image_, dir_.filePath(QStringLiteral("map/c:")));
        QFile::link(dir_.filePath(QStringLiteral("a")), dir_.filePath(QStringLiteral("map/a:")));
        // Long enough copies that a kill lands in the middle of one.
        const QByteArray original(2 << 20, 'o'), first(2 << 20, '1'), second(3 << 20, '2');
        WriteWithMtools(image_, QStringLiteral("::WINDOWS/LOGOW.SYS"), original);
        writeHost(QStringLiteral("first.bmp"), first);
        writeHost(QStringLiteral("second.bmp"), second);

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
            ::usleep(useconds_t(QRandomGenerator::global()->bounded(copyMicroseconds * 3 / 2)));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            caughtMidway += interrupted() ? 1 : 0;

            // Opening the image again finishes or undoes the cut-short copy.
            const DriveFileSystem again = files();
            QCOMPARE(again.LookUpName(QStringLiteral("c:\\windows\\logow.sys")),
                     QStringLiteral("LOGOW.SYS"));
            const QByteArray now = ReadWithMtools(image_, QStringLiteral("::WINDOWS/LOGOW.SYS"));
            QVERIFY2(now == original || now == first || now == second,
                     qPrintable(QStringLiteral("kill %1: %2 bytes").arg(kill).arg(now.size())));
            QVERIFY2(FsckClean(image_, ImageKind::Fat16), qPrintable(QString::number(kill)));
            QVERIFY2(!interrupted(), qPrintable(QString::number(kill)));
        }
        qInfo("%d kills, %d of them in the middle of a replacement", kKills, caughtMidway);
        QVERIFY(caughtMidway >= kKills / 5);
    }
};

QTEST_GUILESS_MAIN(TestImageKills)
#include "test_image_kills.moc"
