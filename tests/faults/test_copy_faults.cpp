#include "fat_image.h"
#include "fault_shim.h"
#include "fixture_drive.h"
#include "length_change.h"
#include "modal_answer.h"
#include "open_window.h"
#include "picture_files.h"
#include "platform_error.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMap>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <sys/mount.h>
#include <sys/wait.h>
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
    int copyUnder(const QString& call, int occurrence, int error, bool noFeatures) {
        const DriveFileSystem files = fixture_->fileSystem();
        const QByteArray name = call.toLatin1();
        arm_(call.isEmpty() ? nullptr : name.constData(), occurrence, error, noFeatures);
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
        SKIP_UNLESS_FIXTURE_AVAILABLE();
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

    // Each call of a copy fails in turn, named by the call and which of its
    // kind it is; once with every feature of the file system, once as on one
    // that lacks unnamed temporary files, exchanges, links and kernel copies
    // (FAT). Whatever fails, the copy either reports the error and leaves
    // the old bytes, or succeeds with the new ones; nothing is left behind.
    void everyCallOfTheCopyFailsInTurn() {
        const QStringList entries = fixture_->entries(QStringLiteral("c"));
        // The calls that carry the new bytes to the disk: each failure of
        // theirs (but an interruption, which is tried again) is reported.
        // The file's flush is the first fsync, the folder's after the rename
        // the second; a third only drops the old bytes.
        auto carriesTheCopy = [](const QString& call, int occurrence) {
            return QStringList({"write", "copy_file_range", "close-written", "linkat", "renameat",
                                "renameat2"})
                       .contains(call) ||
                   (call == u"fsync" && occurrence <= 2);
        };
        int tried = 0;
        int raisedCount = 0;
        int carrying = 0;
        // Every fault is tried, and those whose checks failed are listed at
        // the end, so that one run shows them all.
        QStringList failed;
        for (const bool noFeatures : {false, true}) {
            QCOMPARE(copyUnder(QString(), 0, 0, noFeatures), 0);
            const QStringList calls = disarm();
            QVERIFY2(calls.contains(noFeatures ? "write" : "copy_file_range"),
                     qPrintable(calls.join(u',')));
            QVERIFY(calls.contains("fsync") &&
                    calls.contains(noFeatures ? "renameat" : "renameat2") &&
                    calls.contains("close-written"));
            qInfo("the copy's calls%s: %s", noFeatures ? " where features are lacking" : "",
                  qPrintable(calls.join(QStringLiteral(", "))));
            fixture_->write(QStringLiteral("c/logo.sys"), oldLogo_);

            QMap<QString, int> seen;
            for (const QString& call : calls) {
                const int occurrence = ++seen[call];
                for (const int error : {ENOSPC, EIO, EACCES, EROFS, EINTR}) {
                    const int raised = copyUnder(call, occurrence, error, noFeatures);
                    disarm();
                    ++tried;
                    const QString where =
                        QStringLiteral("%1 #%2 failing with %3%4: raised %5")
                            .arg(call)
                            .arg(occurrence)
                            .arg(QString::fromLatin1(strerror(error)),
                                 noFeatures ? QStringLiteral(" (no features)") : QString())
                            .arg(raised);
                    const QByteArray now = fixture_->read(QStringLiteral("c/logo.sys"));
                    // Without an exchange a rename over the file cannot be
                    // undone: a failing flush after it is reported with the
                    // new bytes in place.
                    const bool afterPlainRename = (noFeatures || FixtureDrive::OnFat()) &&
                                                  call == u"fsync" && occurrence == 2;
                    const bool essential = error != EINTR && carriesTheCopy(call, occurrence);
                    carrying += essential ? 1 : 0;
                    raisedCount += raised != 0 ? 1 : 0;
                    const bool whole =
                        raised == 0 ? now == picture_
                                    : raised == error && (now == oldLogo_ ||
                                                          (afterPlainRename && now == picture_));
                    if (!whole) {
                        failed << where + QStringLiteral(": the destination mixed or wrong");
                    } else if (essential && raised != error) {
                        failed << where + QStringLiteral(": the failure passed over");
                    } else if (fixture_->entries(QStringLiteral("c")) != entries) {
                        failed << where + QStringLiteral(": left ") +
                                      fixture_->entries(QStringLiteral("c")).join(u' ');
                    }
                    // What a failed round left is taken away, so that the
                    // next is tried from the same start.
                    for (const QString& left : fixture_->entries(QStringLiteral("c"))) {
                        if (!entries.contains(left)) {
                            std::filesystem::remove_all(
                                fixture_->path(QStringLiteral("c/") + left));
                        }
                    }
                    fixture_->write(QStringLiteral("c/logo.sys"), oldLogo_);
                }
            }
        }
        const int survived = tried - int(failed.size());
        qInfo("%d faults tried, %d survived with the destination old or new and nothing left "
              "behind (%d reported as errors, among them all %d that fail to write, flush or "
              "rename the new bytes)",
              tried, survived, raisedCount, carrying);
        QVERIFY2(survived == tried, qPrintable(failed.join(u'\n')));
        QVERIFY(carrying > 0 && raisedCount >= carrying);
    }

    // A write that takes no byte and gives no errno (some devices answer so
    // when full) is a full disk: it is not tried for ever, nor passed over.
    void aWriteThatTakesNothingIsAFullDisk() {
        const QStringList entries = fixture_->entries(QStringLiteral("c"));
        QCOMPARE(copyUnder(QStringLiteral("write"), 1, 0, true), ENOSPC);
        disarm();
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), oldLogo_);
        QCOMPARE(fixture_->entries(QStringLiteral("c")), entries);
    }

    // Another program puts something else where logo.sys was, at the last
    // moment before the rename: the copy fails, what was put there stays as
    // it was put, and no hidden name is left. The kernel refuses a file
    // renamed over a folder by itself; over a file or a link it does not.
    void aDestinationSwappedDuringTheCopyIsNotReplaced_data() {
        QTest::addColumn<QString>("swapped"); // what the other program puts there
        QTest::addColumn<bool>("noFeatures");
        for (const char* swapped : {"a folder", "another file", "a link"}) {
            QTest::newRow(swapped) << QString::fromLatin1(swapped) << false;
            QTest::addRow("%s, without an exchange", swapped)
                << QString::fromLatin1(swapped) << true;
        }
    }
    void aDestinationSwappedDuringTheCopyIsNotReplaced() {
        QFETCH(QString, swapped);
        QFETCH(bool, noFeatures);
        if (swapped == u"a link") {
            SKIP_ON_FAT("links");
        }
        static FixtureDrive* fixture = nullptr;
        static QString kind;
        fixture = fixture_.get();
        kind = swapped;
        const QByteArray theirs = "another program's logo";
        fixture_->write(QStringLiteral("c/windows/theirs.sys"), theirs);
        auto* before = reinterpret_cast<decltype(&korvane_faults_before)>(
            dlsym(RTLD_DEFAULT, "korvane_faults_before"));
        QVERIFY(before);
        const QStringList entries = fixture_->entries(QStringLiteral("c"));
        // Without an exchange the check comes just before the rename, so
        // the swap is made a moment earlier there.
        before(noFeatures ? "fsync" : "renameat2", [] {
            std::filesystem::remove(fixture->path(QStringLiteral("c/logo.sys")));
            if (kind == u"a folder") {
                fixture->makeDirectory(QStringLiteral("c/logo.sys"));
            } else if (kind == u"another file") {
                fixture->write(QStringLiteral("c/logo.sys"), "another program's logo");
            } else {
                fixture->link(QStringLiteral("c/logo.sys"), "windows/theirs.sys");
            }
        });
        const int raised = copyUnder(QString(), 0, 0, noFeatures);
        disarm();
        before(nullptr, nullptr);
        const std::filesystem::path logo = fixture_->path(QStringLiteral("c/logo.sys"));
        QCOMPARE(raised, EBUSY);
        if (swapped == u"a folder") {
            QVERIFY(std::filesystem::is_directory(std::filesystem::symlink_status(logo)));
        } else if (swapped == u"another file") {
            QVERIFY(std::filesystem::is_regular_file(std::filesystem::symlink_status(logo)));
            QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), theirs);
        } else {
            QCOMPARE(std::filesystem::read_symlink(logo),
                     std::filesystem::path("windows/theirs.sys"));
        }
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/theirs.sys")), theirs);
        QCOMPARE(fixture_->entries(QStringLiteral("c")), entries);
    }

    // Another program goes on writing the source, or cuts it short, while
    // the copy reads it: between two chunks where the copy reads and writes,
    // at the kernel's copy where it has one, and while the bytes for an image
    // are taken. The copy is refused and the destination stays as it was.
    void aSourceChangedWhileItIsCopiedIsRefused_data() {
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("noFeatures");
        QTest::addColumn<qint64>("length"); // the source's once changed; it was 300000
        QTest::newRow("grows at the kernel copy") << false << false << qint64(400000);
        QTest::newRow("cut short at the kernel copy") << false << false << qint64(100000);
        QTest::newRow("grows between chunks") << false << true << qint64(400000);
        QTest::newRow("cut short between chunks") << false << true << qint64(100000);
        QTest::newRow("grows, into an image") << true << false << qint64(400000);
        QTest::newRow("cut short, into an image") << true << false << qint64(100000);
    }
    void aSourceChangedWhileItIsCopiedIsRefused() {
        QFETCH(bool, image);
        QFETCH(bool, noFeatures);
        QFETCH(qint64, length);
        if (FixtureDrive::OnFat() && length > picture_.size()) {
            QSKIP("through fusefat, a file opened before bytes were appended never yields them");
        }
        static std::filesystem::path source;
        static qint64 changedLength = 0;
        source = fixture_->path(QStringLiteral("c/pictures/sun.bmp"));
        changedLength = length;
        const QString imagePath = QString::fromStdString(fixture_->path(QStringLiteral("d.img")));
        QString destination = QStringLiteral("c:\\logo.sys");
        if (image) {
            MakeFatImage(imagePath, ImageKind::Fat16);
            WriteWithMtools(VolumeOf(imagePath, ImageKind::Fat16), QStringLiteral("::LOGO.SYS"),
                            oldLogo_);
            fixture_->mapDrive('d', fixture_->path(QStringLiteral("d.img")));
            destination = QStringLiteral("d:\\logo.sys");
        }
        auto imageBytes = [&] {
            QFile file(imagePath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray imageBefore = imageBytes();
        const QStringList entries = fixture_->entries(QStringLiteral("c"));
        auto* before = reinterpret_cast<decltype(&korvane_faults_before)>(
            dlsym(RTLD_DEFAULT, "korvane_faults_before"));
        QVERIFY(before);
        // Where the copy reads and writes, the first write comes after the
        // first chunk was read.
        before(noFeatures ? "write" : "copy_file_range",
               [] { ChangeLength(source, changedLength); });
        const DriveFileSystem files = fixture_->fileSystem();
        arm_(nullptr, 0, 0, noFeatures);
        int raised = 0;
        QString message;
        try {
            files.CopyFile(QStringLiteral("c:\\pictures\\sun.bmp"), destination);
        } catch (const PlatformError& e) {
            raised = e.number();
            message = e.description();
        }
        disarm();
        before(nullptr, nullptr);
        QCOMPARE(qint64(std::filesystem::file_size(source)), length); // the hook ran
        QCOMPARE(raised, EBUSY);
        QVERIFY2(message.contains(QStringLiteral("c:\\pictures\\sun.bmp")), qPrintable(message));
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), oldLogo_);
        QCOMPARE(fixture_->entries(QStringLiteral("c")), entries);
        QCOMPARE(imageBytes(), imageBefore);
    }

    // The image drive looks at every other process's descriptors on a
    // thread of its own while the copy runs. Its calls are not the copy's:
    // were they counted, a fault aimed at the copy's n-th open would land
    // in the look or in the copy by chance, and two threads would share the
    // shim's record. With fifty more processes about, the copy into an
    // image makes no more openat calls than before: the look makes one for
    // each process's folder of descriptors, and the copy's own are the same
    // at every run (unlike its open calls, among which is the poll of a
    // command that runs long).
    void theImageDrivesLookAtTheProcessesIsNotFailed() {
        const QString imagePath = QString::fromStdString(fixture_->path(QStringLiteral("d.img")));
        MakeFatImage(imagePath, ImageKind::Fat16);
        fixture_->mapDrive('d', fixture_->path(QStringLiteral("d.img")));
        const DriveFileSystem files = fixture_->fileSystem();
        auto openatCalls = [&] {
            arm_(nullptr, 0, 0, 0);
            files.CopyFile(QStringLiteral("c:\\pictures\\sun.bmp"), QStringLiteral("d:\\logo.sys"));
            std::string trace(1 << 20, '\0');
            disarm_(trace.data(), int(trace.size()));
            const QStringList calls =
                QString::fromLatin1(trace.c_str()).split(u',', Qt::SkipEmptyParts);
            return calls.count(QStringLiteral("openat"));
        };
        openatCalls(); // the session's first write does more
        const qsizetype alone = openatCalls();
        std::vector<pid_t> others;
        auto reap = qScopeGuard([&] {
            for (const pid_t pid : others) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        });
        for (int i = 0; i < 50; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                ::_exit(0);
            }
            QVERIFY(pid > 0);
            others.push_back(pid);
        }
        QCOMPARE(openatCalls(), alone);
    }

    void aNewDestinationIsNotLeftBehindByAFailedFlush() {
        const DriveFileSystem files = fixture_->fileSystem();
        arm_("fsync", 2, EIO, 0); // the directory's flush, after the rename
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
        arm_("fsync", 1, EIO, 0);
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
        SKIP_ON_FAT("room for a tmpfs inside it");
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
