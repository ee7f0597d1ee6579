#include "bounded_view.h"
#include "fat_image.h"
#include "fat_volume.h"
#include "host/file_descriptor.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

bool Mounted(const QString& path) {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    mounts.open(QIODevice::ReadOnly);
    return mounts.readAll().contains(" " + path.toLocal8Bit() + " ");
}

QByteArray ReadRange(const QString& path, qint64 at, qint64 length) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    f.seek(at);
    return f.read(length);
}

// The Shmem line of /proc/meminfo, in bytes: what memfds and tmpfs hold.
qint64 SharedMemory() {
    QFile f(QStringLiteral("/proc/meminfo"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("Shmem:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// An MBR disk of sparse zeros with one FAT32 partition of `bytes` from
// sector 2048, formatted in place.
void MakeSparseFat32Disk(const QString& path, qint64 bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(f.resize(2048 * 512 + bytes));
    QByteArray mbr = MbrDisk(512, {{0x80, 0x0C, 2048, quint32(bytes / 512)}});
    QCOMPARE(f.write(mbr), qint64(512));
    f.close();
    QCOMPARE(RunTool(QStringLiteral("mkfs.fat"),
                     {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("--offset"),
                      QStringLiteral("2048"), path, QString::number(bytes / 1024)})
                 .status,
             0);
}

// An MBR disk with one FAT16 partition from sector 2048, open to read and write.
struct MbrImage {
    QTemporaryDir dir;
    QString image = dir.filePath(QStringLiteral("disk.img"));
    FileDescriptor fd;
    MbrImage() {
        MakeFatImage(image, ImageKind::MbrFat16);
        fd.reset(::open(image.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC));
    }
};

} // namespace

// The view that fsck.fat checks a partition through: the partition's bytes
// and nothing else, no copy of them, and nothing left once it goes.
class TestBoundedView : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;

  private slots:
    void init() {
        if (const QString why = WhyNoImageView(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        // Each view's folder is made here, where the test sees what is left.
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }

    // Also where the daemon was killed, and left its mount behind.
    void showsThePartitionAloneAndLeavesNothing_data() {
        QTest::addColumn<bool>("killed");
        QTest::newRow("stopped") << false;
        QTest::newRow("killed") << true;
    }
    void showsThePartitionAloneAndLeavesNothing() {
        QFETCH(bool, killed);
        const MbrImage disk;
        const QString& image = disk.image;
        const int fd = disk.fd.get();
        QVERIFY(fd >= 0);
        const qint64 start = 2048 * 512, length = QFileInfo(image).size() - start - 4096;
        QString mountPoint;
        qint64 daemon = 0;
        {
            const auto view = BoundedView::OfRange(fd, quint64(start), quint64(length), false,
                                                   QStringLiteral("/tmp/old.img"));
            mountPoint = QString::fromStdString(view->path().native());
            daemon = view->processId();
            QVERIFY(daemon > 0);
            QVERIFY(mountPoint.startsWith(runtime_.path() + u'/'));
            struct stat folder;
            QCOMPARE(::stat(QFileInfo(mountPoint).path().toLocal8Bit().constData(), &folder), 0);
            QCOMPARE(folder.st_mode & 07777, mode_t(0700));
            QVERIFY(Mounted(mountPoint));
            QCOMPARE(QFileInfo(mountPoint).size(), length);
            QCOMPARE(ReadRange(mountPoint, 0, 4096), ReadRange(image, start, 4096));
            QCOMPARE(ReadRange(mountPoint, length - 4096, 4096),
                     ReadRange(image, start + length - 4096, 4096));
            // Read-only for a check.
            const int writer = ::open(mountPoint.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
            const bool written = writer >= 0 && ::pwrite(writer, "x", 1, 0) == 1;
            if (writer >= 0) {
                ::close(writer);
            }
            QVERIFY(!written);
            if (killed) {
                QCOMPARE(::kill(pid_t(daemon), SIGKILL), 0);
            }
        }
        QVERIFY(!Mounted(mountPoint));
        QVERIFY(!QFileInfo::exists(QFileInfo(mountPoint).path()));
        QCOMPARE(QDir(runtime_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(::kill(pid_t(daemon), 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    // A range that the image does not hold: the daemon refuses it, and its
    // words reach the message.
    void aDaemonThatFailsIsReportedAndCleanedUp() {
        const MbrImage disk;
        const int fd = disk.fd.get();
        QVERIFY(fd >= 0);
        try {
            BoundedView::OfRange(fd, 1 << 30, 1 << 20, true, QStringLiteral("/tmp/old.img"));
            QFAIL("a view past the image's end was served");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().startsWith(
                         QStringLiteral("Cannot open a view of the disk image /tmp/old.img through "
                                        "qemu-storage-daemon: it said: ")) &&
                         e.description().endsWith(u'.'),
                     qPrintable(e.description()));
        }
        QCOMPARE(QDir(runtime_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A repair writes inside the partition only, and leaves the volume
    // clean: a dirty flag and a lost cluster on a disk whose gap before the
    // partition and whose bytes after it hold a pattern.
    void aRepairWritesThePartitionAlone() {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("disk.img"));
        MakeFatImage(image, ImageKind::MbrFat16);
        const qint64 start = 2048 * 512;
        const QByteArray pattern = QByteArray("outside").repeated(1 << 17);
        {
            QFile f(image);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(512);
            f.write(pattern.left(start - 512));
            f.seek(f.size());
            f.write(pattern);
            f.seek(start);
            QByteArray boot = f.read(512);
            const int bytesPerSector = quint8(boot[11]) | quint8(boot[12]) << 8;
            const int reserved = quint8(boot[14]) | quint8(boot[15]) << 8;
            const int fatSectors = quint8(boot[22]) | quint8(boot[23]) << 8;
            boot[0x25] = char(boot[0x25] | 1); // dirty
            f.seek(start);
            f.write(boot);
            // Cluster 1000 marked as a chain's end in both FATs, in no file.
            for (int fat = 0; fat < 2; ++fat) {
                f.seek(start + qint64(reserved + fat * fatSectors) * bytesPerSector + 1000 * 2);
                f.write(QByteArray("\xff\xff", 2));
            }
        }
        const qint64 size = QFileInfo(image).size();
        const QByteArray before = ReadRange(image, 0, start);
        QVERIFY(!FsckClean(image, ImageKind::MbrFat16));

        const FatVolume volume = FatVolume::OpenForWriting(image.toStdString(), {'c', image});
        volume.repair();
        QVERIFY(volume.checksClean());

        QCOMPARE(QFileInfo(image).size(), size);
        QCOMPARE(ReadRange(image, 0, start), before);
        QCOMPARE(ReadRange(image, size - pattern.size(), pattern.size()), pattern);
        QVERIFY(!volume.dirty());
        // Checked on a copy of the partition, without the view.
        QFile disk(image);
        disk.open(QIODevice::ReadOnly);
        disk.seek(start);
        QTemporaryFile partition;
        QVERIFY(partition.open());
        partition.write(disk.read(size - start - pattern.size()));
        partition.flush();
        QCOMPARE(RunTool(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), partition.fileName()})
                     .status,
                 0);
    }

    // A check and a repair of a 512 MiB partition hold no copy of it: the
    // system's shared memory, where a memfd's pages are counted, stays far
    // below the partition's size while they run.
    void aCheckHoldsNoCopyOfThePartition() {
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("disk.img"));
        const qint64 bytes = qint64(512) << 20;
        MakeSparseFat32Disk(image, bytes);
        const FatVolume volume = FatVolume::OpenForWriting(image.toStdString(), {'c', image});
        volume.setDirty(true);

        const qint64 baseline = SharedMemory();
        std::atomic<bool> done = false;
        std::atomic<qint64> peak = baseline;
        std::thread sampler([&] {
            while (!done) {
                peak = std::max<qint64>(peak, SharedMemory());
                ::usleep(2000);
            }
        });
        volume.repair();
        const bool clean = volume.checksClean();
        done = true;
        sampler.join();
        QVERIFY(clean);
        QVERIFY(!volume.dirty());
        QVERIFY2(peak - baseline < bytes / 8,
                 qPrintable(QStringLiteral("shared memory rose by %1 bytes").arg(peak - baseline)));
    }

    // The folder of a view whose Korvane was killed stays behind (the
    // daemon unmounts, but cannot remove it); the next view removes it. A
    // folder whose view lives (its flock held), one only just made, and one
    // of another user are left.
    void aKilledKorvanesFolderIsRemovedByTheNextView() {
        const QDir runtime(runtime_.path());
        auto folder = [&](const QString& name, bool old, bool mine) {
            const QString path = runtime.filePath(QStringLiteral("korvane-view-") + name);
            runtime.mkdir(QStringLiteral("korvane-view-") + name);
            QFile(path + QStringLiteral("/view")).open(QIODevice::WriteOnly);
            if (!mine) {
                QVERIFY(::chown(path.toLocal8Bit().constData(), 65534, 65534) == 0);
            }
            if (old) {
                const struct timeval times[2] = {{::time(nullptr) - 600, 0},
                                                 {::time(nullptr) - 600, 0}};
                QVERIFY(::utimes(path.toLocal8Bit().constData(), times) == 0);
            }
        };
        folder(QStringLiteral("left"), true, true);
        folder(QStringLiteral("alive"), true, true);
        folder(QStringLiteral("new"), false, true);
        folder(QStringLiteral("theirs"), true, false);
        const FileDescriptor alive(
            ::open(runtime.filePath(QStringLiteral("korvane-view-alive")).toLocal8Bit().constData(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(alive.valid() && ::flock(alive.get(), LOCK_EX) == 0);

        const MbrImage disk;
        BoundedView::OfRange(disk.fd.get(), 2048 * 512, 1 << 20, false,
                             QStringLiteral("/tmp/old.img"));
        QStringList left = runtime.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort();
        QCOMPARE(left, QStringList({QStringLiteral("korvane-view-alive"),
                                    QStringLiteral("korvane-view-new"),
                                    QStringLiteral("korvane-view-theirs")}));
        for (const QString& name : left) {
            QVERIFY(QDir(runtime.filePath(name)).removeRecursively());
        }
    }
};

QTEST_GUILESS_MAIN(TestBoundedView)
#include "test_bounded_view.moc"
