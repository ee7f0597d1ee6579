#include "fixture_drive.h"
#include "folder/folder_drive.h"
#include "length_change.h"
#include "platform_error.h"

#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The fixture: c:\pictures\sun.bmp, c:\logo.sys (mode 0640) and
// c:\windows\LOGOW.SYS; every test starts from a fresh copy.
class TestCopyFile : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;

    DriveFileSystem files() const { return fixture_->fileSystem(); }

    // Errors are not caught here, so a PlatformError reaches the calling test.
    void copy(const char* source, const char* destination) const {
        files().CopyFile(QString::fromUtf8(source), QString::fromUtf8(destination));
    }

  private slots:
    // Qt Test runs this once before the tests, and a skip raised here skips them all.
    void initTestCase() { SKIP_UNLESS_FIXTURE_AVAILABLE(); }
    void init() {
        // The new fixture is built before the assignment destroys the previous one, so for a
        // moment both exist and they cannot share a folder.
        fixture_ = std::make_unique<FixtureDrive>();
        fixture_->makeDirectory(QStringLiteral("c/pictures"));
        fixture_->makeDirectory(QStringLiteral("c/windows"));
        // The size matters to other tests: 100000 bytes exceed the 64k tmpfs (65536 bytes) of the
        // full-disk test, fit the 1m one of the read-only test, and must equal the length given to
        // AddLengthChanges.
        fixture_->write(QStringLiteral("c/pictures/sun.bmp"), QByteArray(100000, 's'));
        fixture_->write(QStringLiteral("c/logo.sys"), "old logo");
        if (!FixtureDrive::OnFat()) {
            fs::permissions(fixture_->path(QStringLiteral("c/logo.sys")),
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        // Stored in capitals while the tests ask for logow.sys, so finding it takes a lookup that
        // ignores case.
        fixture_->write(QStringLiteral("c/windows/LOGOW.SYS"), "old shutting down");
    }

    void createsAMissingDestinationAsSpelled() {
        copy("c:\\pictures\\sun.bmp", "c:\\windows\\Logos.sys");
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/Logos.sys")), QByteArray(100000, 's'));
        // The new file keeps the case it was asked for. The expected list is in byte order, where
        // the capital O of LOGOW sorts before the small o of Logos.
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")),
                 QStringList({"LOGOW.SYS", "Logos.sys"}));
    }

    void replacesKeepingStoredNameAndPermissions() {
        if (FixtureDrive::OnFat()) {
            // No modes to keep; the stored name must survive all the same.
            copy("c:\\pictures\\sun.bmp", "c:\\windows\\logow.sys");
            QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
            // The lookup must give the stored spelling too, not echo the one it was asked with.
            QCOMPARE(files().LookUpName(QStringLiteral("c:\\windows\\logow.sys")),
                     QStringLiteral("LOGOW.SYS"));
            return;
        }
        copy("c:\\pictures\\sun.bmp", "c:\\windows\\logow.sys");
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/LOGOW.SYS")), QByteArray(100000, 's'));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
        // Here the drive letter and the name both differ in case from what is stored, and the mode
        // to keep is the 0640 set by init.
        copy("c:\\pictures\\sun.bmp", "C:\\LOGO.SYS");
        QCOMPARE(fs::status(fixture_->path(QStringLiteral("c/logo.sys"))).permissions(),
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        QCOMPARE(fixture_->entries(QStringLiteral("c")),
                 QStringList({"logo.sys", "pictures", "windows"}));
    }

    void writesThroughALinkAsAPlainCopyWould() {
        SKIP_ON_FAT("links");
        fixture_->link(QStringLiteral("c/windows/logos.sys"),
                       fixture_->path(QStringLiteral("c/logo.sys")));
        copy("c:\\pictures\\sun.bmp", "c:\\windows\\logos.sys");
        // Replacing the link itself would leave a plain file here and the old text in logo.sys;
        // this check and the next tell the two apart.
        QVERIFY(fs::is_symlink(fixture_->path(QStringLiteral("c/windows/logos.sys"))));
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray(100000, 's'));
    }

    // Onto itself, however it is named: nothing is written, so the file
    // keeps its inode, which a one-step replacement would change.
    void aFileCopiedOntoItselfIsLeftAlone_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("the same name") << "c:\\logo.sys"
                                       << "c:\\logo.sys" << false;
        QTest::newRow("another case") << "c:\\logo.sys"
                                      << "C:\\Logo.Sys" << false;
        QTest::newRow("from a link to it") << "c:\\alias.sys"
                                           << "c:\\logo.sys" << true;
        QTest::newRow("onto a link to it") << "c:\\logo.sys"
                                           << "c:\\alias.sys" << true;
    }
    void aFileCopiedOntoItselfIsLeftAlone() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, throughLink);
        // Only the link rows need alias.sys, so the two rows without it still run on FAT.
        if (throughLink) {
            SKIP_ON_FAT("links");
            fixture_->link(QStringLiteral("c/alias.sys"),
                           fixture_->path(QStringLiteral("c/logo.sys")));
        }
        const fs::path logo = fixture_->path(QStringLiteral("c/logo.sys"));
        struct stat before = {};
        QCOMPARE(::stat(logo.c_str(), &before), 0);
        // Listed after the link is made, so that alias.sys counts among the entries that must
        // remain.
        const QStringList entries = fixture_->entries(QStringLiteral("c"));
        files().CopyFile(source, destination);
        struct stat after = {};
        QCOMPARE(::stat(logo.c_str(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray("old logo"));
        QCOMPARE(fixture_->entries(QStringLiteral("c")), entries);
    }

    // The copy takes the mode of the file it replaces whatever the umask,
    // which a new file would otherwise be narrowed by.
    void keepsTheModeWhateverTheUmask_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("umask");
        // Each umask would take bits away from a newly created file: 0666 under 022 becomes 0644,
        // 0640 under 077 becomes 0600, and 0755 under 027 becomes 0750.
        QTest::newRow("writable by all, umask 022") << 0666 << 022;
        QTest::newRow("group-readable, umask 077") << 0640 << 077;
        QTest::newRow("executable, umask 027") << 0755 << 027;
    }
    void keepsTheModeWhateverTheUmask() {
        SKIP_ON_FAT("modes");
        QFETCH(int, mode);
        QFETCH(int, umask);
        const fs::path logo = fixture_->path(QStringLiteral("c/logo.sys"));
        fs::permissions(logo, fs::perms(mode));
        // The local variable hides the function of the same name, hence the leading colons. The
        // umask belongs to the whole process, so the saved one is put back before the checks,
        // since a failing check returns from the function at once.
        const mode_t saved = ::umask(mode_t(umask));
        copy("c:\\pictures\\sun.bmp", "c:\\logo.sys");
        ::umask(saved);
        QCOMPARE(int(fs::status(logo).permissions()), mode);
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray(100000, 's'));
    }

    void failsLeavingTheDestinationAsItWas_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("mentions");
        // The last column is text that the error description must contain, so a row also checks
        // which name the message gives.
        auto row = [](const char* tag, const char* source, const char* destination, int number,
                      const char* mentions) {
            QTest::newRow(tag) << QString::fromUtf8(source) << QString::fromUtf8(destination)
                               << number << QString::fromUtf8(mentions);
        };
        row("missing source", "c:\\pictures\\none.bmp", "c:\\logo.sys", ENOENT,
            "c:\\pictures\\none.bmp");
        row("empty source", "", "c:\\logo.sys", ENOENT, "No file name");
        row("source is a directory", "c:\\pictures", "c:\\logo.sys", EISDIR, "c:\\pictures");
        // The source is a good file in this row and the next, so the error can only come from the
        // destination.
        row("destination is a directory", "c:\\logo.sys", "c:\\windows", EISDIR, "c:\\windows");
        row("destination is a root", "c:\\logo.sys", "c:\\", EISDIR, "c:\\");
        row("destination directory missing", "c:\\logo.sys", "c:\\win\\logow.sys", ENOENT,
            "c:\\win");
        row("source drive unmapped", "q:\\sun.bmp", "c:\\logo.sys", ENODEV, "q:");
        row("destination drive unmapped", "c:\\logo.sys", "q:\\logo.sys", ENODEV, "q:");
        // Cut at the NUL, the name would have been logo.sys itself.
        row("escaped NUL in the destination", "c:\\pictures\\sun.bmp", "c:\\logo.sys%00.old",
            EINVAL, "logo.sys%00.old");
        // Decoded before the path is split, this would read pictures/../logo.sys and climb back
        // out to logo.sys itself.
        row("escaped slash in the destination", "c:\\pictures\\sun.bmp",
            "c:\\pictures%2F..%2Flogo.sys", EINVAL, "pictures%2F..%2Flogo.sys");
    }
    void failsLeavingTheDestinationAsItWas() {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(int, number);
        QFETCH(QString, mentions);
        const QStringList before = fixture_->entries(QStringLiteral("c"));
        try {
            files().CopyFile(source, destination);
            // Reached only if the copy succeeds, which is a failure in every row.
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(mentions), qPrintable(error.description()));
        }
        // In these rows logo.sys is the source or the destination, or the file a wrongly decoded
        // name would reach, so its old text must survive in all of them.
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray("old logo"));
        QCOMPARE(fixture_->entries(QStringLiteral("c")), before);
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }

    // A watched copy tells its bytes as they go, and a cancel that comes
    // before the replacing step stops it with the destination as it was;
    // once it is replacing, a cancel is refused.
    void aWatchedCopyTellsItsBytesAndHeedsACancel_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("left to run") << false;
        QTest::newRow("cancelled") << true;
    }
    void aWatchedCopyTellsItsBytesAndHeedsACancel() {
        QFETCH(bool, cancelled);
        // More than one of the watched copy's chunks.
        const QByteArray picture(3 << 20, 'w');
        fixture_->write(QStringLiteral("c/pictures/sun.bmp"), picture);
        CopyWatch watch;
        if (cancelled) {
            QVERIFY(watch.cancel());
        }
        try {
            files().CopyFile(QStringLiteral("c:\\pictures\\sun.bmp"),
                             QStringLiteral("c:\\logo.sys"), &watch);
            QVERIFY(!cancelled);
        } catch (const PlatformError& error) {
            QVERIFY2(cancelled, qPrintable(error.description()));
            QCOMPARE(error.number(), ECANCELED);
        }
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")),
                 cancelled ? QByteArray("old logo") : picture);
        QCOMPARE(fixture_->entries(QStringLiteral("c")),
                 QStringList({"logo.sys", "pictures", "windows"}));
        QCOMPARE(watch.total(), qint64(picture.size()));
        QCOMPARE(watch.copied(), cancelled ? 0 : qint64(picture.size()));
        QCOMPARE(watch.stage(),
                 cancelled ? CopyWatch::Stage::Cancelled : CopyWatch::Stage::Replacing);
        QCOMPARE(watch.cancel(), cancelled);
    }

    // Root ignores permissions, so a read-only mount and a full one are made
    // for real; other users get the same refusal from a read-only file.
    void refusesAFileItMayNotWrite() {
        SKIP_ON_FAT("modes, nor room for a tmpfs inside it");
        const QString dir = QStringLiteral("c/windows");
        if (::geteuid() == 0) {
            const fs::path host = fixture_->path(dir);
            // The tmpfs covers the fixture's folder and hides the LOGOW.SYS that init wrote there,
            // so the file is written again before the remount makes the folder read-only. With 1m
            // there is room for the 100000 bytes, so a refusal is not for lack of space.
            if (::mount("korvane-test", host.c_str(), "tmpfs", 0, "size=1m") != 0) {
                QSKIP("cannot mount a tmpfs here: the read-only case is not tested");
            }
            fixture_->write(dir + QStringLiteral("/LOGOW.SYS"), "old shutting down");
            ::mount(nullptr, host.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m");
            // Unmounts when the function ends, after the checks in expectRefusal have read the
            // mounted folder and before the next init replaces the fixture.
            auto unmount = qScopeGuard([&] { ::umount(host.c_str()); });
            expectRefusal(EROFS);
        } else {
            // Only the file loses its write permission. The folder can still take new files, so a
            // copy that merely renamed a temporary over the old file would succeed; the file's own
            // mode has to be respected.
            fs::permissions(fixture_->path(dir + QStringLiteral("/LOGOW.SYS")),
                            fs::perms::owner_read);
            expectRefusal(EACCES);
        }
    }

    void aFullDiskLeavesTheDestinationIntact() {
        SKIP_ON_FAT("modes, nor room for a tmpfs inside it");
        if (::geteuid() != 0) {
            QSKIP("not root: cannot mount a small tmpfs, the full-disk case is not tested");
        }
        const fs::path host = fixture_->path(QStringLiteral("c/windows"));
        // The 17 bytes of the old file fit into 64k, but the 100000 of the source do not, so the
        // copy runs out of room.
        if (::mount("korvane-test", host.c_str(), "tmpfs", 0, "size=64k") != 0) {
            QSKIP("cannot mount a tmpfs here: the full-disk case is not tested");
        }
        auto unmount = qScopeGuard([&] { ::umount(host.c_str()); });
        fixture_->write(QStringLiteral("c/windows/LOGOW.SYS"), "old shutting down");
        expectRefusal(ENOSPC);
    }

    // Another program writes the source once Korvane has opened it: the copy
    // takes the length the source had then, a source that yields more or
    // fewer bytes is refused, and the destination stays as it was.
    void aSourceThatChangesLengthIsNotCopied_data() { AddLengthChanges(100000); }
    void aSourceThatChangesLengthIsNotCopied() {
        QFETCH(QString, destination);
        QFETCH(qint64, length);
        if (FixtureDrive::OnFat() && length > 100000) {
            QSKIP("through fusefat, a file opened before bytes were appended never yields them");
        }
        const QString source = QStringLiteral("c:\\pictures\\sun.bmp");
        const DriveFileSystem files = this->files();
        const OpenedFile opened = files.OpenForReading(source);
        ChangeLength(fixture_->path(QStringLiteral("c/pictures/sun.bmp")), length);
        const QStringList root = fixture_->entries(QStringLiteral("c"));
        FolderDrive drive('c', fixture_->path(QStringLiteral("c")), QStringLiteral("c"),
                          {.mapEntry = {}, .allowFuseFatWrites = FixtureDrive::OnFat()});
        ExpectRefusedChangedSource(drive, files.Resolve(destination), opened, source);
        QCOMPARE(fixture_->read(QStringLiteral("c/logo.sys")), QByteArray("old logo"));
        QCOMPARE(fixture_->entries(QStringLiteral("c")), root);
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }

    // Killed copies leave temporary files; the next copy into the folder
    // removes those, but never one that a running copy holds, nor a kept
    // old copy or the user's own hidden files, with the mark or without.
    void theNextCopyRemovesOnlyStaleTemporaries() {
        for (const char* name : {".logo.sys.korvane-00stale1stale", ".x.korvane-00000000stale",
                                 ".logo.sys.korvane-live", ".logo.sys.korvane-00000000live1",
                                 ".logo.sys.korvane-kept-abc", ".notes"}) {
            fixture_->write(QStringLiteral("c/") + QString::fromLatin1(name), "left");
        }
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int fd =
                ::open(fixture_->path(QStringLiteral("c/.logo.sys.korvane-00000000live1")).c_str(),
                       O_RDONLY);
            ::flock(fd, LOCK_EX);
            [[maybe_unused]] ssize_t written = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        // Made before the first check, so that a failing test ends the holder too.
        auto stopHolder = qScopeGuard([&] {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            ::close(ready[0]);
        });
        char byte;
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        copy("c:\\pictures\\sun.bmp", "c:\\logo.sys");
        QCOMPARE(
            fixture_->entries(QStringLiteral("c")),
            QStringList({".logo.sys.korvane-00000000live1", ".logo.sys.korvane-kept-abc",
                         ".logo.sys.korvane-live", ".notes", "logo.sys", "pictures", "windows"}));
    }

    // As a user who is not root: a writable file in a folder that may not be
    // written, or in a sticky folder under another owner, is refused with a
    // message that says why, before anything is written.
    void refusesWhereTheFolderCannotTakeANewFile_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("mentions");
        // Mode 0555 lets nobody but root add a file. Mode 01777 lets anyone add one, but the
        // sticky bit allows only the owner of the file or folder, or root, to rename over an
        // existing file, hence EPERM rather than EACCES.
        QTest::newRow("read-only folder") << 0555 << EACCES << QStringLiteral("may not be written");
        QTest::newRow("sticky folder") << 01777 << EPERM << QStringLiteral("sticky");
    }
    void refusesWhereTheFolderCannotTakeANewFile() {
        SKIP_ON_FAT("modes, nor room for a tmpfs inside it");
        QFETCH(int, folderMode);
        QFETCH(int, number);
        QFETCH(QString, mentions);
        if (::geteuid() != 0) {
            QSKIP("not root: cannot act as a second user, the folder cases are not tested");
        }
        const uid_t nobody = 65534;
        // Lets the second user pass through the fixture's top folder; otherwise the copy could
        // fail there and not at the folder under test.
        fs::permissions(fixture_->path(QStringLiteral(".")), fs::perms(0755));
        const fs::path windows = fixture_->path(QStringLiteral("c/windows"));
        fs::permissions(windows, fs::perms(folderMode));
        // Writable by all, as the source below is readable by all, so that only the folder's mode
        // can cause the refusal.
        fs::permissions(windows / "LOGOW.SYS", fs::perms(0666));
        fs::permissions(fixture_->path(QStringLiteral("c/pictures/sun.bmp")), fs::perms(0644));
        int report[2];
        QVERIFY(::pipe(report) == 0);
        // Giving up root cannot be undone within a process, so the copy runs in a child, which
        // sends its result back through a pipe.
        const pid_t child = ::fork();
        if (child == 0) {
            // Stays 0 if the copy succeeds and becomes -1 if the change of user fails; neither
            // matches an expected number, so both fail the test in the parent.
            int raised = 0;
            QByteArray text;
            // The group goes first, because once the user id is given up the process may no longer
            // change its group.
            if (::setgid(nobody) == 0 && ::setuid(nobody) == 0) {
                try {
                    copy("c:\\pictures\\sun.bmp", "c:\\windows\\logow.sys");
                } catch (const PlatformError& error) {
                    raised = error.number();
                    text = error.description().toUtf8();
                }
            } else {
                raised = -1;
            }
            const QByteArray message = QByteArray::number(raised) + ' ' + text;
            // The child then leaves by _exit, without running destructors or returning into the
            // test runner, which would carry on with the tests a second time.
            [[maybe_unused]] ssize_t written = ::write(report[1], message.data(), message.size());
            ::_exit(0);
        }
        ::close(report[1]);
        QByteArray message;
        char buffer[1024];
        // Reads until end of file, which comes once the child exits because the parent has closed
        // its own writing end. Waiting for the child comes after, so a message larger than the
        // pipe could not block both.
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) {
            message.append(buffer, got);
        }
        ::waitpid(child, nullptr, 0);
        fs::permissions(windows, fs::perms(0755));
        // The space matters: EPERM is 1 and EACCES is 13 on Linux, so without it an expected 1
        // would also accept a message starting with 13.
        QVERIFY2(message.startsWith(QByteArray::number(number) + ' '), message.constData());
        QVERIFY2(QString::fromUtf8(message).contains(mentions) && message.contains("c:\\windows"),
                 message.constData());
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/LOGOW.SYS")),
                 QByteArray("old shutting down"));
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }

  private:
    // Tries the same copy onto LOGOW.SYS for the read-only, unwritable and full cases, and expects
    // the given errno with the old file intact. A failing check returns only from this helper, so
    // callers make it their last step.
    void expectRefusal(int number) {
        try {
            copy("c:\\pictures\\sun.bmp", "c:\\windows\\logow.sys");
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            // The copy asks for logow.sys, but the message must give the stored spelling.
            QVERIFY2(error.description().contains(QStringLiteral("c:\\windows\\LOGOW.SYS")),
                     qPrintable(error.description()));
        }
        QCOMPARE(fixture_->read(QStringLiteral("c/windows/LOGOW.SYS")),
                 QByteArray("old shutting down"));
        // A temporary file left behind by the failed copy would appear here as a second entry.
        QCOMPARE(fixture_->entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }
};

// Runs the tests without a GUI application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCopyFile)
#include "test_copy_file.moc"
