/*
 * Kills a process in the middle of CopyFile and checks what it leaves behind. One timed copy sets
 * the range of the random waits. Each round then forks a copier, kills and reaps it, hashes the
 * target, and runs one undisturbed copy that must bring the folder listing back to what it was
 * before the first kill. Both processes work on the same folder, so the parent reads it only after
 * waitpid has returned.
 */
#include "fixture_drive.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A child process copies 16 MiB files over one target again and again; the
// parent kills it at random moments. After every kill the target must hold
// the old bytes or the new ones, never a mix.
class TestCrashSafety : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { SKIP_UNLESS_FIXTURE_AVAILABLE(); }
    void killedCopiesLeaveOldOrNewBytes() {
        FixtureDrive fixture;
        QByteArray a(16 << 20, 'a');
        QByteArray b(16 << 20, 'b');
        // Block 5 starts with 5 in a and 6 in b, so the files differ at each block's start as well
        // as in their fill bytes.
        for (int i = 0; i < a.size(); i += 4096) {
            a[i] = char(i / 4096); // no two blocks alike
            b[i] = char(i / 4096 + 1);
        }
        fixture.write(QStringLiteral("c/a.bin"), a);
        fixture.write(QStringLiteral("c/b.bin"), b);
        fixture.write(QStringLiteral("c/target.bin"), a);
        const QByteArray hashA = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
        const QByteArray hashB = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
        const QStringList kept = fixture.entries(QStringLiteral("c"));

        QElapsedTimer timer;
        timer.start();
        fixture.fileSystem().CopyFile(QStringLiteral("c:\\b.bin"),
                                      QStringLiteral("c:\\target.bin"));
        // The floor keeps the range of the waits positive: a copy of 20 ms gives waits from 0 to
        // just under 60 ms.
        const qint64 copyMicroseconds = qMax<qint64>(1000, timer.nsecsElapsed() / 1000);

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        int survived = 0;
        int leftByKill = 0;
        constexpr int kKills = 50;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            // The child never leaves this block: it loops until killed, or ends through _exit,
            // which runs none of the destructors and exit handlers it shares with the parent.
            if (child == 0) {
                const DriveFileSystem files = fixture.fileSystem();
                for (int round = 0;; ++round) {
                    try {
                        files.CopyFile(round % 2 ? QStringLiteral("c:\\a.bin")
                                                 : QStringLiteral("c:\\b.bin"),
                                       QStringLiteral("c:\\target.bin"));
                    } catch (...) {
                        ::_exit(3);
                    }
                }
            }
            ::usleep(useconds_t(random.bounded(int(3 * copyMicroseconds))));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            // An exit with status 3 after an exception is no signal, so it fails here instead of
            // counting as a kill.
            QVERIFY2(WIFSIGNALED(status), "the copying child failed on its own");

            const QByteArray hash = QCryptographicHash::hash(
                fixture.read(QStringLiteral("c/target.bin")), QCryptographicHash::Sha256);
            QVERIFY2(
                hash == hashA || hash == hashB,
                qPrintable(
                    QStringLiteral("kill %1 (seed %2) left a mixed target").arg(kill).arg(seed)));
            ++survived;
            // A killed copy may leave its temporary file; the next copy into
            // the folder must take it away.
            const QStringList afterKill = fixture.entries(QStringLiteral("c"));
            leftByKill += int(afterKill.size() - kept.size());
            // This also puts a.bin's bytes back, so the next child's first copy, which is of
            // b.bin, really changes the target.
            fixture.fileSystem().CopyFile(QStringLiteral("c:\\a.bin"),
                                          QStringLiteral("c:\\target.bin"));
            const QStringList afterNextCopy = fixture.entries(QStringLiteral("c"));
            QVERIFY2(afterNextCopy == kept,
                     qPrintable(QStringLiteral("kill %1 (seed %2): left %3 after the next copy")
                                    .arg(kill)
                                    .arg(seed)
                                    .arg(afterNextCopy.join(u' '))));
        }
        // QVERIFY2 returns from the function when it fails, so this is reached only with no
        // leftovers in any round; hence the literal 0.
        qInfo("%d of %d kills survived with the target whole (one copy: %lld us, seed %u); "
              "temporary files left by kills: %d, left after the next copy: 0",
              survived, kKills, copyMicroseconds, seed, leftByKill);
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
