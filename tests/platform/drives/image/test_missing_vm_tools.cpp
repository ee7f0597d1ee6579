/*
 * Each data row names a program to hide, whether the drive is then read or written, and the
 * package the error must name. The test builds the disk in the parent, then forks a child that
 * hides the program, looks the drive up and tries to open it. The child hands back its findings as
 * text, where empty means the case passed. The parent checks that text and that the disk's digest
 * has not changed.
 */
#include "drive_file_system.h"
#include "forked_child.h"
#include "mtools_runner.h"
#include "names/file_pattern.h"
#include "platform_error.h"
#include "vm_disk.h"

#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

// Without one of the programs a virtual machine's disk needs, its drive is
// still listed, and reading or writing it says which Debian package to
// install. Each case runs in a child with a mount namespace of its own, in
// which /dev/null covers the program wherever Korvane looks for it.
class TestMissingVmTools : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            QSKIP("not root: cannot make a mount namespace to hide a program in");
        }
        if (const QString why = WhyVmDisksCannotBeTested(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }

    void theDriveIsListedAndItsErrorNamesThePackage_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("package");
        QTest::newRow("no qemu-storage-daemon, a read")
            << QStringLiteral("qemu-storage-daemon") << false
            << QStringLiteral("qemu-system-common");
        QTest::newRow("no qemu-storage-daemon, a write")
            << QStringLiteral("qemu-storage-daemon") << true
            << QStringLiteral("qemu-system-common");
        QTest::newRow("no fusermount3, a read")
            << QStringLiteral("fusermount3") << false << QStringLiteral("fuse3");
        QTest::newRow("no fusermount3, a write")
            << QStringLiteral("fusermount3") << true << QStringLiteral("fuse3");
        QTest::newRow("no qemu-img, a read")
            << QStringLiteral("qemu-img") << false << QStringLiteral("qemu-utils");
        QTest::newRow("no qemu-img, a write")
            << QStringLiteral("qemu-img") << true << QStringLiteral("qemu-utils");
    }
    void theDriveIsListedAndItsErrorNamesThePackage() {
        QFETCH(QString, program);
        QFETCH(bool, write);
        QFETCH(QString, package);
        const VmDiskMap map(ImageKind::Fat16, kVmFormats[0]);
        map.writeHost(QStringLiteral("p.bmp"), "new");
        // Taken after p.bmp is written, so the digest covers that file and the later comparison
        // shows only what the child's attempt changed.
        const QByteArray digest = map.digest();

        // A QtTest check made in the child would be recorded only in the child's copy of memory,
        // so failures return as text.
        const QString said = QString::fromUtf8(InForkedChild([&]() -> QByteArray {
            // This has to come before the mounts below, or they would cover the programs for the
            // parent too.
            if (const QByteArray failed = UnshareMounts(); !failed.isEmpty()) {
                return "setup: " + failed;
            }
            // A bind mount needs an existing target, so folders without the program are passed
            // over. Where /bin links to /usr/bin, the same file is simply covered twice.
            for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
                const QByteArray path = folder + program.toLocal8Bit();
                if (::access(path.constData(), F_OK) == 0 &&
                    ::mount("/dev/null", path.constData(), nullptr, MS_BIND, nullptr) != 0) {
                    return "setup: cannot cover " + path;
                }
            }
            // Without this check, a program that stayed reachable would look like a fault in the
            // error reporting.
            if (!FindSystemProgram(program.toLocal8Bit().constData()).isEmpty()) {
                return "setup: " + program.toLocal8Bit() + " is still found";
            }
            const DriveFileSystem files = map.files();
            QByteArray wrong;
            if (!files.map().find('c') ||
                !files.ImageDescription('c').startsWith(QStringLiteral("old.qcow2"))) {
                wrong += "c: is not listed;";
            }
            try {
                OpenTheDrive(files, write);
                wrong += "no error;";
            } catch (const PlatformError& e) {
                // For the fusermount3 rows the text must contain "Debian's fuse3 package".
                if (!e.description().contains(QStringLiteral("Debian's %1 package").arg(package))) {
                    wrong += "the error: " + e.description().toUtf8() + ';';
                }
            }
            return wrong;
        }));
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(map.digest(), digest);
    }
};

QTEST_GUILESS_MAIN(TestMissingVmTools)
#include "test_missing_vm_tools.moc"
