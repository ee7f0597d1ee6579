#include "fixture_drive.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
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
        const qint64 copyMicroseconds = qMax<qint64>(1000, timer.nsecsElapsed() / 1000);

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        // Every kill is tried; those that left the target mixed, or more than
        // its copy's temporary file, are listed at the end.
        QStringList failed;
        int leftByKill = 0;
        const QRegularExpression temporary(
            QStringLiteral("^\\.target\\.bin\\.korvane-[0-9a-z]{13}$"));
        constexpr int kKills = 50;
        for (int kill = 0; kill < kKills; ++kill) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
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
            QVERIFY2(WIFSIGNALED(status), "the copying child failed on its own");

            const QString which = QStringLiteral("kill %1 (seed %2)").arg(kill).arg(seed);
            const QByteArray hash = QCryptographicHash::hash(
                fixture.read(QStringLiteral("c/target.bin")), QCryptographicHash::Sha256);
            if (hash != hashA && hash != hashB) {
                failed << which + QStringLiteral(" left a mixed target");
            }
            // A killed copy may leave its own temporary file, and nothing
            // else; the next copy into the folder must take it away.
            QStringList left = fixture.entries(QStringLiteral("c"));
            for (const QString& name : kept) {
                left.removeOne(name);
            }
            leftByKill += int(left.size());
            if (left.size() > 1 || (left.size() == 1 && !temporary.match(left[0]).hasMatch())) {
                failed << which + QStringLiteral(" left ") + left.join(u' ');
            }
            fixture.fileSystem().CopyFile(QStringLiteral("c:\\a.bin"),
                                          QStringLiteral("c:\\target.bin"));
            const QStringList afterNextCopy = fixture.entries(QStringLiteral("c"));
            QVERIFY2(afterNextCopy == kept,
                     qPrintable(QStringLiteral("%1: left %2 after the next copy")
                                    .arg(which, afterNextCopy.join(u' '))));
        }
        const int survived = kKills - int(failed.size());
        qInfo("%d of %d kills survived with the target whole (one copy: %lld us, seed %u); "
              "temporary files left by kills: %d, left after the next copy: 0",
              survived, kKills, copyMicroseconds, seed, leftByKill);
        QVERIFY2(survived == kKills, qPrintable(failed.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
