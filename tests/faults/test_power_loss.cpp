#include "drive_file_system.h"
#include "fault_shim.h"
#include "loop_mount.h"
#include "power_cut.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Power cuts during copies. A child process copies two files in turn over one
// target on an ext4 image; the parent stops it at random moments, commits the
// journal and takes a copy of the image as a power cut would leave the disk.
// Mounted on its own, which replays the journal as the next boot would, every
// copy must hold the target with the old bytes or the new ones, in full.
//
// The file system is mounted with noauto_da_alloc: by default ext4 writes a
// file's delayed data out by itself when the file is renamed over another,
// which would make up for a copy that renames before it flushes the file.
// commit=600 keeps the journal from committing on its timer, so that nothing
// is written while the image is copied; the test commits it at each cut.

namespace {

constexpr int kCuts = 50;
constexpr qint64 kImageSize = 64 << 20;
const std::string kLiveOptions = "data=ordered,delalloc,noauto_da_alloc,commit=600";

QByteArray Hash(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

void WriteFile(const fs::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Flushes everything on the file system; only while nothing is being cut.
void SyncFileSystem(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    ::close(fd);
    if (!synced) {
        throw std::runtime_error("cannot sync " + folder.string());
    }
}

[[noreturn]] void CopyForever(const DriveFileSystem& files, pid_t parent) {
    // A test killed on its time-out takes the copier with it, which would
    // otherwise hold the mount.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
        ::_exit(4);
    }
    for (int round = 0;; ++round) {
        try {
            files.CopyFile(round % 2 ? QStringLiteral("c:\\b.bin") : QStringLiteral("c:\\a.bin"),
                           QStringLiteral("c:\\target.bin"));
        } catch (...) {
            ::_exit(3);
        }
    }
}

// The copy stops itself at a fixed point of its steps, named by the call
// that the fault shim sees next, and waits there for the cut.
decltype(&korvane_faults_before) before = nullptr;
void StopHere() {
    ::raise(SIGSTOP);
}
void StopAfterTheRename() {
    before("fsync", StopHere); // the folder's flush, which comes next
}

quint32 Seed() {
    // KORVANE_SEED replays a failed run's moments as nearly as timing allows.
    bool given = false;
    const quint32 seed = qEnvironmentVariable("KORVANE_SEED").toUInt(&given);
    return given ? seed : QRandomGenerator::global()->generate();
}

} // namespace

class TestPowerLoss : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    fs::path root_;
    // Declared in the order they are made, so that they go in reverse.
    std::optional<Mount> scratch_;
    std::optional<LoopDevice> device_;
    std::optional<Mount> live_;

    fs::path image() const { return root_ / "image.ext4"; }
    fs::path snapshot() const { return root_ / "snapshot.ext4"; }
    fs::path live() const { return root_ / "live"; }
    fs::path cutMount() const { return root_ / "cut"; }

    Recovered cutPower(const fs::path& relative) const {
        CommitJournal(live() / "marker");
        SnapshotImage(image(), snapshot());
        return RecoverFile(snapshot(), cutMount(), relative);
    }

  private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            QSKIP("not root: cannot mount an ext4 image, power cuts are not tested");
        }
        QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"));
        if (mkfs.isEmpty()) {
            mkfs = QStandardPaths::findExecutable(
                QStringLiteral("mkfs.ext4"),
                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        }
        if (mkfs.isEmpty()) {
            QSKIP("no mkfs.ext4: power cuts are not tested");
        }
        QVERIFY(dir_.isValid());
        root_ = dir_.path().toStdString();
        // In a namespace of its own every mount goes with the process, even
        // when a time-out kills it; the members clean up all the same.
        UsePrivateMounts();
        try {
            // The images live in memory, which spares the disk and makes the
            // loop device's flushes cheap.
            scratch_.emplace("korvane-power-loss", root_, "tmpfs", "size=160m");
            fs::create_directories(live());
            fs::create_directories(cutMount());
            QFile file(QString::fromStdString(image().string()));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(kImageSize));
            file.close();
            const QStringList options = {QStringLiteral("-q"),
                                         QStringLiteral("-F"),
                                         QStringLiteral("-b"),
                                         QStringLiteral("4096"),
                                         QStringLiteral("-E"),
                                         QStringLiteral("lazy_itable_init=0,lazy_journal_init=0"),
                                         QString::fromStdString(image().string())};
            QVERIFY2(QProcess::execute(mkfs, options) == 0, "mkfs.ext4 failed");
            device_.emplace(image());
            live_.emplace(device_->path(), live(), "ext4", kLiveOptions);
        } catch (const std::exception& error) {
            QSKIP(qPrintable(QStringLiteral("%1: power cuts are not tested").arg(error.what())));
        }

        // Unless a file renamed over another without a flush comes back
        // empty (its rename committed, its bytes not), a pass proves nothing.
        const QByteArray before(64 << 10, 'o');
        const QByteArray after(64 << 10, 'n');
        WriteFile(live() / "marker", "");
        WriteFile(live() / "probe", before);
        SyncFileSystem(live());
        WriteFile(live() / "probe.new", after);
        fs::rename(live() / "probe.new", live() / "probe");
        const Recovered probe = cutPower("probe");
        QVERIFY2(probe.problem.isEmpty(), qPrintable(probe.problem));
        QVERIFY2(probe.bytes != before, "the journal commit did not reach the copy of the image");
        if (probe.bytes == after) {
            QSKIP("this kernel wrote unflushed bytes at a journal commit: a missing flush cannot "
                  "show here, power cuts are not tested");
        }
        QVERIFY2(probe.bytes.isEmpty(), "an unflushed file came back with other bytes");
    }

    void cutsLeaveTheOldOrTheNewBytes() {
        const QByteArray a = RandomBytes(3 << 20, 1);
        const QByteArray b = RandomBytes((2 << 20) + 12345, 2);
        const QByteArray hashA = Hash(a);
        const QByteArray hashB = Hash(b);
        fs::create_directories(live() / "c");
        fs::create_directories(root_ / "map");
        fs::create_symlink(live() / "c", root_ / "map" / "c:");
        WriteFile(live() / "c" / "a.bin", a);
        WriteFile(live() / "c" / "b.bin", b);
        WriteFile(live() / "c" / "target.bin", a);
        const DriveFileSystem files(DriveMap::Read(root_ / "map"), live() / "c");

        // Cuts at fixed points: before the rename the old file is found,
        // after it the new one. Were the copy never to land, or to land
        // before its bytes, these would see it where random cuts may not.
        before = reinterpret_cast<decltype(before)>(dlsym(RTLD_DEFAULT, "korvane_faults_before"));
        QVERIFY2(before, "run this test with the fault shim in LD_PRELOAD");
        struct FixedCut {
            const char* where;
            const char* call; // the call the copy stops before, or none: once it returned
            void (*stop)();
            bool landed;
        };
        for (const FixedCut& point :
             {FixedCut{"before the new file is flushed", "fsync", StopHere, false},
              FixedCut{"just before the rename", "renameat2", StopHere, false},
              FixedCut{"just after the rename", "renameat2", StopAfterTheRename, true},
              FixedCut{"once the copy returned", nullptr, nullptr, true}}) {
            WriteFile(live() / "c" / "target.bin", a);
            SyncFileSystem(live());
            const pid_t copier = ::fork();
            QVERIFY(copier >= 0);
            if (copier == 0) {
                if (point.call) {
                    before(point.call, point.stop);
                }
                try {
                    files.CopyFile(QStringLiteral("c:\\b.bin"), QStringLiteral("c:\\target.bin"));
                } catch (...) {
                    ::_exit(3);
                }
                ::raise(SIGSTOP);
                ::_exit(0);
            }
            auto endCopier = qScopeGuard([copier] {
                ::kill(copier, SIGKILL);
                ::waitpid(copier, nullptr, 0);
            });
            int status = 0;
            ::waitpid(copier, &status, WUNTRACED);
            QVERIFY2(WIFSTOPPED(status), point.where);
            Recovered target;
            try {
                target = cutPower("c/target.bin");
            } catch (const std::exception& error) {
                QFAIL(error.what());
            }
            QVERIFY2(target.problem.isEmpty(), qPrintable(target.problem));
            QVERIFY2(Hash(target.bytes) == (point.landed ? hashB : hashA),
                     qPrintable(QStringLiteral("a cut %1 found %2 bytes, not the %3 file")
                                    .arg(QLatin1StringView(point.where))
                                    .arg(target.bytes.size())
                                    .arg(point.landed ? u"new" : u"old")));
        }
        qInfo("4 cuts at fixed points: the old file found before the rename, the new one after");
        WriteFile(live() / "c" / "target.bin", a);
        // One copy timed only to spread the cuts over a copy's steps.
        QElapsedTimer timer;
        timer.start();
        files.CopyFile(QStringLiteral("c:\\b.bin"), QStringLiteral("c:\\target.bin"));
        const qint64 copyMicroseconds = qMax<qint64>(1000, timer.nsecsElapsed() / 1000);
        SyncFileSystem(live());

        const quint32 seed = Seed();
        QRandomGenerator random(seed);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            CopyForever(files, parent);
        }
        auto stopChild = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });

        QStringList failures;
        int foundA = 0;
        int foundB = 0;
        for (int cut = 0; cut < kCuts; ++cut) {
            ::usleep(useconds_t(random.bounded(int(2 * copyMicroseconds))));
            ::kill(child, SIGSTOP);
            int status = 0;
            ::waitpid(child, &status, WUNTRACED);
            QVERIFY2(WIFSTOPPED(status), "the copying child failed on its own");
            Recovered target;
            try {
                target = cutPower("c/target.bin");
            } catch (const std::exception& error) {
                QFAIL(error.what());
            }
            ::kill(child, SIGCONT);
            QString problem = target.problem;
            const QByteArray hash = Hash(target.bytes);
            if (problem.isEmpty() && target.bytes.isEmpty()) {
                problem = QStringLiteral("the file is empty");
            } else if (problem.isEmpty() && hash != hashA && hash != hashB) {
                problem = QStringLiteral("%1 bytes, neither the old nor the new")
                              .arg(target.bytes.size());
            }
            if (problem.isEmpty()) {
                ++(hash == hashA ? foundA : foundB);
            } else {
                failures.append(QStringLiteral("cut %1: %2").arg(cut).arg(problem));
            }
        }
        const int survived = kCuts - int(failures.size());
        qInfo("%d of %d power cuts survived with the target whole (a.bin's bytes %d times, "
              "b.bin's %d; one copy: %lld us, seed %u)",
              survived, kCuts, foundA, foundB, copyMicroseconds, seed);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.mid(0, 5).join(QStringLiteral("; "))));
    }

    void cleanupTestCase() {
        live_.reset();
        device_.reset();
        scratch_.reset();
    }
};

QTEST_GUILESS_MAIN(TestPowerLoss)
#include "test_power_loss.moc"
