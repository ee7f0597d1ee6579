/*
 * Runs a repair, an install and a view whose daemon dies as an unprivileged user, then judges the
 * disk image as root from outside. The parent builds the image, damages it where the row wants a
 * repair, hands the tree to the user and records its bytes. A forked child changes identity and
 * does the work; its only report is a string, empty when nothing went wrong. The parent then
 * compares that string, the image's bytes and what fsck.fat and mtools find with what the row
 * expects.
 */
#include "bounded_view.h"
#include "drive_file_system.h"
#include "fat_image.h"
#include "fat_volume.h"
#include "forked_child.h"
#include "host/file_descriptor.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Both enums stand outside the unnamed namespace because Q_DECLARE_METATYPE must be used at global
// scope, and the table's columns need it to carry them.
enum class Operation { Repair, Install, KilledDaemon };
// What XDG_RUNTIME_DIR names in the child: a folder the user owns, nothing at all, or a folder
// that only root may enter.
enum class Runtime { Own, None, Roots };
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Runtime)

namespace {

// 1,048,576 bytes. The damage, the view and the comparison of what lies before the partition all
// count from here.
constexpr qint64 kPartitionStart = 2048 * 512;

QByteArray HashOf(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

QByteArray ReadRange(const QString& path, qint64 at, qint64 length) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    f.seek(at);
    return f.read(length);
}

// A dirty flag and a lost cluster (marked as a chain's end in both FATs, in
// no file) in the FAT16 partition of an MBR disk: what fsck.fat -a mends.
void Damage(const QString& image) {
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(kPartitionStart);
    QByteArray boot = f.read(512);
    // The boot sector's words are little-endian: bytes 00 02 give 0x0200, or 512.
    const int bytesPerSector = quint8(boot[11]) | quint8(boot[12]) << 8;
    const int reserved = quint8(boot[14]) | quint8(boot[15]) << 8;
    const int fatSectors = quint8(boot[22]) | quint8(boot[23]) << 8;
    // Bit 0 of this byte is FAT16's dirty flag; the other bits are kept.
    boot[0x25] = char(boot[0x25] | 1);
    f.seek(kPartitionStart);
    f.write(boot);
    for (int fat = 0; fat < 2; ++fat) {
        // Entry 1000 of each FAT, two bytes an entry. With 512-byte sectors, 1 reserved and 32 to
        // a FAT, the entries lie 2512 and 18896 bytes into the partition. Both copies get the same
        // value, so that the FATs still agree and the cluster is merely lost.
        f.seek(kPartitionStart + qint64(reserved + fat * fatSectors) * bytesPerSector + 1000 * 2);
        f.write(QByteArray("\xff\xff", 2));
    }
}

} // namespace

// A user who is not root mounts a partition's view through the setuid
// fusermount3, and only where /dev/fuse lets that user open it. Each case
// runs in a child with a mount namespace of its own, where /dev/fuse is
// replaced by a node of the mode the case wants, and which then becomes
// nobody, with no supplementary groups and no capabilities.
class TestUnprivilegedView : public QObject {
    Q_OBJECT

    uid_t uid_ = 0;
    gid_t gid_ = 0;

    // Sets up the child's namespace and becomes the user. Plain calls only,
    // with the reason why not, or "".
    QByteArray becomeUser(const QString& devFolder, mode_t fuseMode) const {
        // The order matters: the namespace comes first so that the new /dev/fuse is seen in it
        // alone, and the change of user last, since the steps before it need root. The list is
        // evaluated from left to right.
        for (const QByteArray& failed :
             {UnshareMounts(), ReplaceDevFuse(devFolder, fuseMode), BecomeUser(uid_, gid_)}) {
            if (!failed.isEmpty()) {
                return failed;
            }
        }
        return {};
    }

  private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            QSKIP("not root: cannot make a mount namespace and become another user");
        }
        if (FindSystemProgram("qemu-storage-daemon").isEmpty()) {
            QSKIP("qemu-storage-daemon is not installed (qemu-system-common)");
        }
        const QString fusermount = FindSystemProgram("fusermount3");
        struct stat st;
        struct statvfs fs;
        // The setuid bit works only if root owns the file and its file system is not mounted
        // nosuid, so all of these are checked.
        if (fusermount.isEmpty() || ::stat(fusermount.toLocal8Bit().constData(), &st) != 0 ||
            st.st_uid != 0 || (st.st_mode & S_ISUID) == 0 ||
            ::statvfs(fusermount.toLocal8Bit().constData(), &fs) != 0 ||
            (fs.f_flag & ST_NOSUID) != 0) {
            QSKIP("no fusermount3 that runs setuid root (fuse3)");
        }
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || nobody->pw_uid == 0) {
            QSKIP("no user nobody to become");
        }
        // Copied at once, because getpwnam's result lies in storage that a later call may
        // overwrite.
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
        // The whole setup, tried once in a child.
        QTemporaryDir dev;
        // In a child, since the change of user cannot be undone and the test itself must stay
        // root.
        if (const QByteArray why = InForkedChild([&] { return becomeUser(dev.path(), 0666); });
            !why.isEmpty()) {
            QSKIP(why.constData());
        }
    }

    void theCheckRepairAndInstallWorkForAUser_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Runtime>("runtime");
        QTest::addColumn<bool>("fuseUsable");
        // Empty where the operation must succeed; otherwise a part of the message it must be
        // refused with.
        QTest::addColumn<QString>("refusal");
        QTest::newRow("a check and a repair")
            << Operation::Repair << Runtime::Own << true << QString();
        QTest::newRow("an install") << Operation::Install << Runtime::Own << true << QString();
        QTest::newRow("an install, no runtime folder")
            << Operation::Install << Runtime::None << true << QString();
        // As after su, which keeps the environment: the folder is root's.
        QTest::newRow("an install, the runtime folder of another user")
            << Operation::Install << Runtime::Roots << true << QString();
        // Then fusermount3 -u, run by that user, unmounts the dead view.
        QTest::newRow("a view whose daemon is killed")
            << Operation::KilledDaemon << Runtime::Own << true << QString();
        QTest::newRow("an install where only root may use /dev/fuse")
            << Operation::Install << Runtime::Own << false
            << QStringLiteral("this user may not open /dev/fuse");
    }
    void theCheckRepairAndInstallWorkForAUser() {
        QFETCH(Operation, operation);
        QFETCH(Runtime, runtime);
        QFETCH(bool, fuseUsable);
        QFETCH(QString, refusal);

        QTemporaryDir dir;
        const QDir top(dir.path());
        const QString image = top.filePath(QStringLiteral("old.img"));
        MakeFatImage(image, ImageKind::MbrFat16);
        if (operation == Operation::Repair) {
            Damage(image);
            // Shows that the damage took; without it, a repair that did nothing could pass.
            QVERIFY(!FsckClean(image, ImageKind::MbrFat16));
        }
        QVERIFY(top.mkpath(QStringLiteral("map")) && top.mkpath(QStringLiteral("a")) &&
                top.mkpath(QStringLiteral("runtime")) && top.mkpath(QStringLiteral("dev")));
        QVERIFY(QFile::link(image, top.filePath(QStringLiteral("map/c:"))));
        QVERIFY(
            QFile::link(top.filePath(QStringLiteral("a")), top.filePath(QStringLiteral("map/a:"))));
        const QByteArray picture = QByteArray("BM").append(QByteArray(3000, 'p'));
        {
            QFile f(top.filePath(QStringLiteral("a/p.bmp")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(picture);
        }
        // After the image, links and picture are made, so that they all become the user's. The
        // folder made next is left out and stays root's.
        QVERIFY(GiveTree(dir.path(), uid_, gid_));
        QTemporaryDir rootsRuntime;
        QVERIFY(::chmod(rootsRuntime.path().toLocal8Bit().constData(), 0700) == 0);
        // Where leftovers are looked for: the user's runtime folder, or /tmp when the child has no
        // such folder of its own.
        const QString base = runtime == Runtime::Own ? top.filePath(QStringLiteral("runtime"))
                                                     : QStringLiteral("/tmp");
        // Taken after any damage, so a repair must change this hash.
        const QByteArray before = HashOf(image);
        const QByteArray outside = ReadRange(image, 0, kPartitionStart);

        const QString said = QString::fromUtf8(InForkedChild([&] {
            QByteArray said =
                becomeUser(top.filePath(QStringLiteral("dev")), fuseUsable ? 0666 : 0600);
            if (!said.isEmpty()) {
                return "setup: " + said;
            }
            // Set in the child, so the test's own environment stays as it was for the next row.
            if (runtime == Runtime::None) {
                ::unsetenv("XDG_RUNTIME_DIR");
            } else {
                ::setenv("XDG_RUNTIME_DIR",
                         (runtime == Runtime::Own ? base : rootsRuntime.path()).toLocal8Bit(), 1);
            }
            try {
                switch (operation) {
                case Operation::Repair: {
                    // The braces end the volume's life inside the case, so that its clean-up is
                    // done before leftovers are looked for. The other cases do the same.
                    const FatVolume volume =
                        FatVolume::OpenForWriting(image.toStdString(), {'c', image});
                    volume.repair();
                    if (!volume.checksClean()) {
                        said += "not clean after the repair;";
                    }
                    break;
                }
                case Operation::Install: {
                    const DriveFileSystem files(
                        DriveMap::Read(top.filePath(QStringLiteral("map")).toStdString()),
                        top.filePath(QStringLiteral("a")).toStdString());
                    files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\LOGO.SYS"));
                    break;
                }
                case Operation::KilledDaemon: {
                    const FileDescriptor fd(
                        ::open(image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
                    const auto view =
                        BoundedView::OfRange(fd.get(), kPartitionStart, 1 << 20, false, image);
                    // SIGKILL cannot be caught, so the daemon gets no chance to unmount its view;
                    // that is left to the view's destructor at the end of this block.
                    if (::kill(pid_t(view->processId()), SIGKILL) != 0) {
                        said += "the daemon could not be killed;";
                    }
                    break;
                }
                }
            } catch (const PlatformError& e) {
                // Caught here rather than around the whole child, so that a refused operation is
                // checked for leftovers too.
                said += "refused: " + e.description().toUtf8() + ';';
            }
            if (const QString left = LeftBehind(base, uid_); !left.isEmpty()) {
                said += "left:" + left.toUtf8();
            }
            return said;
        }));

        if (refusal.isEmpty()) {
            QVERIFY2(said.isEmpty(), qPrintable(said));
        } else {
            // The prefix tells a refusal by the operation from a "setup: " failure, which must not
            // pass for one.
            QVERIFY2(said.startsWith(QStringLiteral("refused: ")) && said.contains(refusal) &&
                         !said.contains(QStringLiteral("left:")),
                     qPrintable(said));
            QCOMPARE(HashOf(image), before);
            return;
        }
        // The MBR and the gap after it must survive each operation, even one that writes to the
        // partition.
        QCOMPARE(ReadRange(image, 0, kPartitionStart), outside);
        QVERIFY(FsckClean(image, ImageKind::MbrFat16));
        switch (operation) {
        case Operation::Repair:
            QVERIFY(HashOf(image) != before);
            break;
        case Operation::Install:
            // Read by mtools rather than through the code under test; all 3002 bytes must match.
            QCOMPARE(
                ReadWithMtools(VolumeOf(image, ImageKind::MbrFat16), QStringLiteral("::LOGO.SYS")),
                picture);
            break;
        case Operation::KilledDaemon:
            // The view's descriptor was opened read-only, and the daemon's death must not change
            // the image either.
            QCOMPARE(HashOf(image), before);
            break;
        }
    }
};

QTEST_GUILESS_MAIN(TestUnprivilegedView)
#include "test_unprivileged_view.moc"
