#include "fault_shim.h"
#include "fixture_drive.h"
#include "modal_answer.h"
#include "open_window.h"
#include "picture_files.h"
#include "platform_error.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/mount.h>
#include <unistd.h>

// Runs with the fault shim preloaded: every C library call that a copy makes
// fails in turn, and afterwards the destination must be as it was.
class TestCopyFaults : public QObject {
    Q_OBJECT

    decltype(&korvane_faults_arm) arm_ = nullptr;
    decltype(&korvane_faults_disarm) disarm_ = nullptr;
    std::unique_ptr<FixtureDrive> fixture_;
    const QByteArray oldLogo_ = "the old logo";
    const QByteArray picture_ = QByteArray(300000, 'p');

    QStringList disarm() {
        char trace[4096];
        disarm_(trace, sizeof trace);
        return QString::fromLatin1(trace).split(u',', Qt::SkipEmptyParts);
    }

    // The number of the error that the copy raised, or 0 for success.
    int copyUnder(int failAt, int error, const char* only, bool noKernelCopy) {
        const DriveFileSystem files = fixture_->fileSystem();
        arm_(failAt, error, only, noKernelCopy);
        int raised = 0;
        try {
            files.CopyFile(QStringLiteral("c:\\pictures\\sun.bmp"), QStringLiteral("c:\\logo.sys"));
        } catch (const PlatformError& e) {
            raised = e.number();
        }
        return raised;
    }

  private slots:
    void initTestCase() {
        arm_ = reinterpret_cast<decltype(arm_)>(dlsym(RTLD_DEFAULT, "korvane_faults_arm"));
        disarm_ = reinterpret_cast<decltype(disarm_)>(dlsym(RTLD_DEFAULT, "korvane_faults_disarm"));
        QVERIFY2(arm_ && disarm_, "run this test with the fault shim in LD_PRELOAD");
    }
    void init() {
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures"));
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        fixture_->write(QStringLiteral("c/pictures/sun.bmp"), picture_);
        fixture_->write(QStringLiteral("c/logo.sys"), oldLogo_);
    }

    void everyCallOfTheCopyFailsInTurn() {
        const QStringList entries = fixture_->entries(QStringLiteral("c"));
        int tried = 0;
        int survived = 0;
        for (const bool noKernelCopy : {false, true}) {
            QCOMPARE(copyUnder(0, 0, nullptr, noKernelCopy), 0);
            const QStringList calls = disarm();
            QVERIFY2(calls.contains(noKernelCopy ? "write" : "copy_file_range"),
                     qPrintable(calls.join(u',')));
            QVERIFY(calls.contains("fsync") && calls.contains("renameat2") &&
                    calls.contains("close-written"));
            qInfo("the copy's calls%s: %s", noKernelCopy ? ", reading and writing" : "",
                  qPrintable(calls.join(QStringLiteral(", "))));
            fixture_->write(QStringLiteral("c/logo.sys"), oldLogo_);

            for (int i = 1; i <= calls.size(); ++i) {
                const QString call = calls[i - 1];
                for (const int error : {ENOSPC, EIO, EACCES, EROFS, EINTR}) {
                    const int raised = copyUnder(i, error, nullptr, noKernelCopy);
                    disarm();
                    ++tried;
                    const QString where = QStringLiteral("call %1 (%2) failing with %3")
                                              .arg(i)
                                              .arg(call, QString::fromLatin1(strerror(error)));
                    // Interrupted calls are made again; a descriptor that was
                    // only read or probed loses nothing when closing it fails.
                    const bool harmless = error == EINTR || call == u"close";
                    if (harmless) {
                        QVERIFY2(raised == 0, qPrintable(where));
                        QVERIFY2(fixture_->read(QStringLiteral("c/logo.sys")) == picture_,
                                 qPrintable(where));
                        fixture_->write(QStringLiteral("c/logo.sys"), oldLogo_);
                    } else {
                        QVERIFY2(raised == error,
                                 qPrintable(where + QStringLiteral(": raised %1").arg(raised)));
                        QVERIFY2(fixture_->read(QStringLiteral("c/logo.sys")) == oldLogo_,
                                 qPrintable(where));
                    }
                    QVERIFY2(fixture_->entries(QStringLiteral("c")) == entries, qPrintable(where));
                    ++survived;
                }
            }
        }
        qInfo("%d faults tried, %d survived with the destination intact and nothing left behind",
              tried, survived);
    }

    void aNewDestinationIsNotLeftBehindByAFailedFlush() {
        const DriveFileSystem files = fixture_->fileSystem();
        arm_(2, EIO, "fsync", 0); // the directory's flush, after the rename
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 files.CopyFile(QStringLiteral("c:\\pictures\\sun.bmp"),
                                                QStringLiteral("c:\\windows\\logow.sys")));
        disarm();
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList());
    }

    void theWindowReportsAFailedCopyAndGoesOn() {
        const OpenWindow window(*fixture_);
        QVERIFY(window.active());
        window.control<QLineEdit>("Text2")->setText(QStringLiteral("c:\\pictures\\sun.bmp"));
        BoxAnswerer boxes({QStringLiteral("&Yes"), QStringLiteral("OK")});
        arm_(1, EIO, "fsync", 0);
        window.control<QAbstractButton>("Command3")->click();
        disarm();
        QCOMPARE(boxes.titles(), QStringList({"Are You Sure?", "Korvane"}));
        QVERIFY2(boxes.seen[1].text.startsWith(QStringLiteral("Error %1:").arg(EIO)),
                 qPrintable(boxes.seen[1].text));
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), oldLogo_);
        QVERIFY(window.form()->isVisible());
    }

    // A real full disk: a small tmpfs, filled, under c:\windows.
    void installingOntoAFullDisk() {
        if (::geteuid() != 0) {
            QSKIP("not root: cannot mount a small tmpfs, the full-disk install is not tested");
        }
        const std::filesystem::path windows = fixture_->path(QStringLiteral("c/windows"));
        if (::mount("korvane-test", windows.c_str(), "tmpfs", 0, "size=256k") != 0) {
            QSKIP("cannot mount a tmpfs here: the full-disk install is not tested");
        }
        auto unmount = qScopeGuard([&] { ::umount(windows.c_str()); });
        fixture_->write(QStringLiteral("c/windows/logow.sys"), "the old screen");
        fixture_->write(QStringLiteral("c/windows/filler"), QByteArray(240 * 1024, 'f'));
        const QStringList entries = fixture_->entries(QStringLiteral("c/windows"));

        const OpenWindow window(*fixture_);
        window.control<QLineEdit>("Text2")->setText(QStringLiteral("c:\\pictures\\sun.bmp"));
        BoxAnswerer boxes({QStringLiteral("&Yes"), QStringLiteral("OK")});
        window.control<QAbstractButton>("Command4")->click();
        QCOMPARE(boxes.titles(), QStringList({"Are You Sure?", "Korvane"}));
        QVERIFY2(boxes.seen[1].text.startsWith(QStringLiteral("Error %1:").arg(ENOSPC)),
                 qPrintable(boxes.seen[1].text));
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/logow.sys")),
                 QByteArray("the old screen"));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), entries);
    }
};

QTEST_MAIN(TestCopyFaults)
#include "test_copy_faults.moc"
