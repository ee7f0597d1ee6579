#include "bytes_to_end.h"
#include "drive_file_system.h"
#include "forked_child.h"
#include "names/file_pattern.h"
#include "platform_error.h"
#include "vm_disk.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// A desktop user runs Korvane as themselves: a qcow2's view is mounted
// through the setuid fusermount3, and the whole path (a listing, a read, an
// install and a backup beside the file) works for a user who is not root.
// Run as root, the test makes itself nobody in a child; where only root may
// open /dev/fuse (as on CI), the child's own mount namespace has a node that
// every user may open in its place. Run as root it fails, never skips, where
// it cannot; run as a user who may not open /dev/fuse, it is a skip.
class TestUnprivilegedVmDisk : public QObject {
    Q_OBJECT

  private slots:
    void theWholePathWorksForAUser() {
        const QString missing = WhyVmDisksCannotBeTested();
        const bool root = ::geteuid() == 0;
        if (!root && !missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        if (root) {
            const passwd* nobody = ::getpwnam("nobody");
            QVERIFY2(nobody && nobody->pw_uid != 0, "no user nobody to become");
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
        }
        // Everything the user reaches lies in a folder that anyone may
        // enter: the disk, the map, the picture, the home and runtime
        // folders, which are the user's own.
        QTemporaryDir top;
        QVERIFY(::chmod(top.path().toLocal8Bit().constData(), 0755) == 0);
        const VmDiskMap map(ImageKind::MbrFat16, kVmFormats[0], top.path());
        const QByteArray picture = QByteArray("BM").append(QByteArray(30000, 'p'));
        map.writeHost(QStringLiteral("p.bmp"), picture);
        const QDir folder(top.path());
        QVERIFY(folder.mkpath(QStringLiteral("home")) && folder.mkpath(QStringLiteral("runtime")) &&
                folder.mkpath(QStringLiteral("dev")));
        const QString home = folder.filePath(QStringLiteral("home"));
        const QString runtime = folder.filePath(QStringLiteral("runtime"));
        QVERIFY(::chmod(runtime.toLocal8Bit().constData(), 0700) == 0 &&
                ::chmod(home.toLocal8Bit().constData(), 0700) == 0);
        if (root) {
            QVERIFY(GiveTree(map.dir.path(), uid, gid) && GiveTree(home, uid, gid) &&
                    GiveTree(runtime, uid, gid));
        }
        struct stat fuse {};
        const bool everyoneOpensFuse =
            ::stat("/dev/fuse", &fuse) == 0 && (fuse.st_mode & 0006) == 0006;

        const QString said = QString::fromUtf8(InForkedChild([&]() -> QByteArray {
            if (root) {
                for (const QByteArray& failed :
                     {UnshareMounts(),
                      everyoneOpensFuse
                          ? QByteArray()
                          : ReplaceDevFuse(folder.filePath(QStringLiteral("dev")), 0666),
                      BecomeUser(uid, gid)}) {
                    if (!failed.isEmpty()) {
                        return "setup: " + failed;
                    }
                }
            }
            ::setenv("HOME", home.toLocal8Bit().constData(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
            QByteArray wrong;
            try {
                const DriveFileSystem files = map.files();
                const QStringList listed =
                    files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\")),
                                    FilePattern(QStringLiteral("*.*")));
                if (listed != QStringList{QStringLiteral("LOGO.SYS")}) {
                    wrong += "listed " + listed.join(u' ').toUtf8() + ';';
                }
                if (BytesToEnd(files.OpenForReading(QStringLiteral("c:\\logo.sys")).fd.get()) !=
                    "the old logo") {
                    wrong += "the old logo was not read;";
                }
                files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
                files.CopyFile(QStringLiteral("c:\\logo.sys"), QStringLiteral("c:\\logo.old"));
            } catch (const PlatformError& e) {
                wrong += "refused: " + e.description().toUtf8() + ';';
            }
            if (const QString left = LeftBehind(runtime, uid); !left.isEmpty()) {
                wrong += "left:" + left.toUtf8();
            }
            return wrong;
        }));
        QVERIFY2(said.isEmpty(), qPrintable(said));

        const VmDiskMap::Seen seen = map.seen(QStringLiteral("::LOGO.OLD"));
        QVERIFY2(seen.whole(), qPrintable(seen.said));
        QCOMPARE(seen.logo, picture);
        QCOMPARE(seen.logoBy7z, picture);
        QCOMPARE(seen.also, picture);
    }
};

QTEST_GUILESS_MAIN(TestUnprivilegedVmDisk)
#include "test_unprivileged_vm_disk.moc"
