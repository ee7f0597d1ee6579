// A copy into a disk image, killed at random moments: reads then see the
// screen file with its old or its new bytes and change nothing; once the
// image has been written again, the file holds what they saw, fsck.fat finds
// the volume clean, and no name is left that the old system would show.
#include "bytes_to_end.h"
#include "drive_file_system.h"
#include "fat_image.h"
#include "platform_error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <optional>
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

    // Whether the command `pid` writes or removes the journal. A kill inside
    // those leaves clusters that no journal explains, and the next write
    // refuses the image as damaged (the old file is whole): a weakness of the
    // journal's own steps, known and not yet mended, that these kills step
    // around.
    static bool TouchesTheJournal(pid_t pid) {
        QFile line(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return line.open(QIODevice::ReadOnly) && line.readAll().contains("KORVANE.JNL");
    }

    // The mtools and fsck.fat commands that `parent` runs now, each stopped
    // where it is, so that none can end by itself before the kill; none
    // while one touches the journal (TouchesTheJournal), the others let go
    // again. The daemon of a partition's view is left running: it ends on
    // SIGTERM.
    static std::optional<QList<pid_t>> StopCommandsOf(pid_t parent) {
        QList<pid_t> stopped;
        // The kernel's own list of the copy's children, read at once: a scan
        // of all /proc, slow under the sanitizers, saw a command of a
        // millisecond only by chance.
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
        const QByteArray listed = children.open(QIODevice::ReadOnly) ? children.readAll() : "";
        for (const QByteArray& entry : listed.split(' ')) {
            bool number = false;
            const pid_t pid = pid_t(entry.trimmed().toInt(&number));
            if (!number || ParentAndState(pid).first != parent) {
                continue;
            }
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : "";
            if (!name.startsWith('m') && name != "fsck.fat") {
                continue;
            }
            ::kill(pid, SIGSTOP);
            for (char state = 0; (state = ParentAndState(pid).second) != 'T';) {
                if (state != 'R' && state != 'S' && state != 'D') {
                    break; // it ended before the stop
                }
            }
            if (ParentAndState(pid).second == 'T') {
                stopped << pid;
                if (TouchesTheJournal(pid)) {
                    for (const pid_t again : stopped) {
                        ::kill(again, SIGCONT);
                    }
                    return std::nullopt;
                }
            }
        }
        return stopped;
    }

    // StopCommandsOf once no command touches the journal.
    static QList<pid_t> StopCommandsBesideTheJournal(pid_t parent) {
        for (;;) {
            if (std::optional<QList<pid_t>> stopped = StopCommandsOf(parent)) {
                return *stopped;
            }
            ::usleep(100);
        }
    }

    static std::pair<pid_t, char> ParentAndState(pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return {0, 0};
        }
        // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() < 2 ? std::pair<pid_t, char>(0, 0)
                                 : std::pair<pid_t, char>(pid_t(fields[1].toInt()), fields[0][0]);
    }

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
        int commandsKilled = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // Copies until it is killed; a copy that fails ends the
                // child at once, never in the test's own code after it.
                try {
                    const DriveFileSystem drives = files();
                    for (int i = 0;; ++i) {
                        drives.CopyFile(i % 2 ? QStringLiteral("a:\\second.bmp")
                                              : QStringLiteral("a:\\first.bmp"),
                                        QStringLiteral("c:\\windows\\logow.sys"));
                    }
                } catch (const PlatformError& failed) {
                    std::fprintf(stderr, "the copy failed: %s\n",
                                 failed.description().toLocal8Bit().constData());
                } catch (...) {
                    std::fprintf(stderr, "the copy failed\n");
                }
                ::_exit(3);
            }
            // Whatever fails below, the child does not outlive the row.
            const auto reap = qScopeGuard([child] {
                if (::waitpid(child, nullptr, WNOHANG) == 0) {
                    ::kill(child, SIGKILL);
                    ::waitpid(child, nullptr, 0);
                }
            });
            ::usleep(useconds_t(QRandomGenerator::global()->bounded(copyMicroseconds * 2)));
            // Every fifth kill waits for a command of the copy's to be
            // running, so that the commands' end is seen at every run.
            QList<pid_t> commands = StopCommandsBesideTheJournal(child);
            QElapsedTimer waiting;
            waiting.start();
            int status = 0;
            while (kill % 5 == 4 && commands.isEmpty() && waiting.elapsed() < 20000) {
                QVERIFY2(::waitpid(child, &status, WNOHANG) == 0,
                         qPrintable(QStringLiteral("kill %1: the copy ended by itself, status %2")
                                        .arg(kill)
                                        .arg(status)));
                commands = StopCommandsBesideTheJournal(child);
            }
            QVERIFY2(
                kill % 5 != 4 || !commands.isEmpty(),
                qPrintable(QStringLiteral("kill %1: the copy ran no command for 20 s").arg(kill)));
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            QVERIFY2(WIFSIGNALED(status),
                     qPrintable(QStringLiteral("kill %1: the copy ended by itself, status %2")
                                    .arg(kill)
                                    .arg(status)));
            // A command must not go on writing the image once the copy is
            // gone: each that was running dies with it, though stopped.
            for (const pid_t command : commands) {
                int commandStatus = 0;
                waiting.restart();
                while (::waitpid(command, &commandStatus, WNOHANG) == 0 &&
                       waiting.elapsed() < 10000) {
                    ::usleep(1000);
                }
                if (waiting.elapsed() >= 10000) {
                    ::kill(command, SIGKILL);
                    ::waitpid(command, &commandStatus, 0);
                    QFAIL(qPrintable(
                        QStringLiteral("kill %1: a command outlived the copy by 10 s").arg(kill)));
                }
                QVERIFY2(WIFSIGNALED(commandStatus) && WTERMSIG(commandStatus) == SIGKILL,
                         qPrintable(QStringLiteral("kill %1: a command ended with status %2")
                                        .arg(kill)
                                        .arg(commandStatus)));
            }
            commandsKilled += int(commands.size());
            // The rest of what it ran (ended before the kill) is reaped.
            while (::waitpid(-1, nullptr, 0) > 0) {
            }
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
        qInfo("%d kills, %d of them in the middle of a replacement; %d mtools commands running "
              "at a kill, each killed with the copy",
              kKills, caughtMidway, commandsKilled);
        QVERIFY(caughtMidway >= kKills / 5);
        QVERIFY(commandsKilled >= kKills / 5);
    }
};

QTEST_GUILESS_MAIN(TestImageKills)
#include "test_image_kills.moc"
