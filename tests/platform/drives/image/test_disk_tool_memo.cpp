// What QEMU's tools found of a virtual machine's disk is kept while no
// other program writes the disk, and looked for again once one does.

#include "command_log.h"
#include "drive_file_system.h"
#include "platform_error.h"
#include "vm_disk.h"

#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QStringList QemuImgRuns(CommandLog& log) {
    return log.take().filter(QRegularExpression(QStringLiteral("^qemu-img ")));
}

} // namespace

class TestDiskToolMemo : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (const QString why = WhyVmDisksCannotBeTested(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }

    // The session's first write describes and checks the qcow2; a listing
    // and a second write after it, Korvane's own write being the disk's
    // only change, run qemu-img no more.
    void anUnchangedDiskIsNotLookedAtAgain() {
        const VmDiskMap map(ImageKind::Fat16, kVmFormats[0]);
        map.writeHost(QStringLiteral("p.bmp"), QByteArray(5000, 'p'));
        const DriveFileSystem files = map.files();
        CommandLog log;
        OpenTheDrive(files, true);
        const QStringList first = QemuImgRuns(log);
        QVERIFY2(first.filter(QStringLiteral("qemu-img info")).size() == 1 &&
                     first.filter(QStringLiteral("qemu-img check")).size() == 1,
                 qPrintable(first.join(u'\n')));
        OpenTheDrive(files, false);
        OpenTheDrive(files, true);
        QCOMPARE(QemuImgRuns(log), QStringList());
        QVERIFY2(map.seen().whole(), qPrintable(map.seen().said));
    }

    // A disk that another program changed is described and checked again:
    // touched, it is looked at anew; rebased onto a file outside its
    // folder, it is refused for reading and writing alike.
    void aChangedDiskIsLookedAtAgain() {
        const VmDiskMap map(ImageKind::Fat16, kVmFormats[0]);
        map.writeHost(QStringLiteral("p.bmp"), QByteArray(5000, 'p'));
        const DriveFileSystem files = map.files();
        OpenTheDrive(files, true);
        CommandLog log;
        QCOMPARE(::utimensat(AT_FDCWD, map.disk.toLocal8Bit().constData(), nullptr, 0), 0);
        OpenTheDrive(files, true);
        const QStringList touched = QemuImgRuns(log);
        QVERIFY2(touched.filter(QStringLiteral("qemu-img info")).size() == 1 &&
                     touched.filter(QStringLiteral("qemu-img check")).size() == 1,
                 qPrintable(touched.join(u'\n')));

        const ToolResult rebased =
            QemuImg({QStringLiteral("rebase"), QStringLiteral("-u"), QStringLiteral("-f"),
                     QStringLiteral("qcow2"), QStringLiteral("-b"), QStringLiteral("/etc/hostname"),
                     QStringLiteral("-F"), QStringLiteral("raw"), map.disk});
        QVERIFY2(rebased.status == 0, rebased.output.constData());
        for (const bool write : {false, true}) {
            QString said;
            try {
                OpenTheDrive(files, write);
            } catch (const PlatformError& refused) {
                said = refused.description();
            }
            QVERIFY2(said.contains(QStringLiteral("which is not a file in the disk's own folder")),
                     qPrintable(said));
        }
    }
};

QTEST_GUILESS_MAIN(TestDiskToolMemo)
#include "test_disk_tool_memo.moc"
