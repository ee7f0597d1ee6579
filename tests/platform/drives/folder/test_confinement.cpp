/*
 * Builds a drive with symbolic links that stay on it or lead off it, and checks that reading,
 * looking up, listing and copying do not reach the folder beside it. The tree is made once and
 * shared, so the tests depend on refused calls leaving it unchanged. The last test puts the same
 * paths and flags to OpenBeneathByWalk() and to the kernel's openat2, and expects the same error
 * or the same file from both.
 */
#include "beneath.h"
#include "fixture_drive.h"
#include "platform_error.h"

#include <QTest>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace fs = std::filesystem;

// A drive whose links stay on it or lead off it, and a folder beside it that
// nothing done on the drive may read, list or write.
class TestConfinement : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;
    // The content of both files outside the drive; any other content after a refused copy would
    // mean that it wrote through a link.
    const QByteArray secret_ = "the user's own file";

    // A single read of at most 256 bytes is enough for the short fixture files. A failed read
    // gives "<error>", which equals no expected content, while a refused open throws before that.
    QByteArray readThrough(const QString& path) const {
        OpenedFile opened = fixture_.fileSystem().OpenForReading(path);
        char buffer[256];
        const ssize_t got = ::read(opened.fd.get(), buffer, sizeof buffer);
        return got < 0 ? QByteArray("<error>") : QByteArray(buffer, int(got));
    }

  private slots:
    void initTestCase() {
        fixture_.makeDirectory(QStringLiteral("c/Pictures"));
        fixture_.makeDirectory(QStringLiteral("c/windows"));
        fixture_.write(QStringLiteral("c/Pictures/sun.bmp"), "sun");
        fixture_.makeDirectory(QStringLiteral("outside"));
        fixture_.write(QStringLiteral("outside/.bashrc"), secret_);
        fixture_.write(QStringLiteral("outside/private.sys"), secret_);
        const fs::path c = fixture_.path(QStringLiteral("c"));
        fs::create_symlink("Pictures", c / "pics");                              // stays
        // A relative target is resolved from the link's own folder: from c/windows this leads to
        // c/Pictures/sun.bmp, still beneath c.
        fs::create_symlink("../Pictures/sun.bmp", c / "windows" / "sun.bmp");    // stays
        fs::create_symlink("../outside", c / "up");                              // climbs out
        fs::create_symlink(fixture_.path(QStringLiteral("outside")), c / "abs"); // absolute
        fs::create_symlink("../outside/.bashrc", c / "logo.sys");
        fs::create_symlink("../../outside/private.sys", c / "windows" / "logow.sys");
        // From c/windows up to c, through pics into c/Pictures, up twice to the folder that holds
        // c, then into outside. It passes through a link on the drive before it leaves.
        fs::create_symlink("../pics/../../outside", c / "windows" / "twisty");
        fs::create_symlink("loop", c / "loop");
        // A source that exists, so that copying it can fail only because of the destination.
        fixture_.write(QStringLiteral("c/logo.old"), "echo owned >> ~/.bashrc");
    }

    void linksThatStayOnTheDriveAreFollowed() {
        // The upper-case name also has to find sun.bmp.
        QCOMPARE(readThrough(QStringLiteral("c:\\pics\\SUN.BMP")), QByteArray("sun"));
        QCOMPARE(readThrough(QStringLiteral("c:\\windows\\sun.bmp")), QByteArray("sun"));
        const DriveFileSystem files = fixture_.fileSystem();
        QCOMPARE(files.ListFiles(files.Resolve(QStringLiteral("c:\\pics")),
                                 FilePattern(QStringLiteral("*"))),
                 QStringList({"sun.bmp"}));
        QVERIFY(files.ListSubdirectories(files.Resolve(QStringLiteral("c:\\")))
                    .contains(QStringLiteral("pics")));
    }

    void linksThatLeadOffTheDriveAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("number");
        // EXDEV is what openat2 answers when a path leaves its starting folder under
        // RESOLVE_BENEATH. The loop never leaves the drive, so it has its own number.
        QTest::newRow("climbing") << QStringLiteral("c:\\up\\.bashrc") << EXDEV;
        QTest::newRow("absolute") << QStringLiteral("c:\\abs\\private.sys") << EXDEV;
        QTest::newRow("the file itself") << QStringLiteral("c:\\logo.sys") << EXDEV;
        QTest::newRow("through a link on the drive")
            << QStringLiteral("c:\\windows\\twisty\\private.sys") << EXDEV;
        QTest::newRow("a loop") << QStringLiteral("c:\\loop") << ELOOP;
    }
    void linksThatLeadOffTheDriveAreRefused() {
        QFETCH(QString, path);
        QFETCH(int, number);
        const DriveFileSystem files = fixture_.fileSystem();
        // Takes any action and wants a PlatformError with the row's number. A failed check returns
        // from this lambda only, so the remaining actions are still tried.
        auto expectRefusal = [&](const char* what, const std::function<void()>& action) {
            try {
                action();
                QFAIL(qPrintable(QStringLiteral("%1 of %2 succeeded").arg(what, path)));
            } catch (const PlatformError& error) {
                QCOMPARE(error.number(), number);
                QVERIFY2(number != EXDEV || error.description().contains(QStringLiteral("outside")),
                         qPrintable(error.description()));
            }
        };
        expectRefusal("reading", [&] { files.OpenForReading(path); });
        expectRefusal("looking up", [&] { files.LookUpName(path); });
        // Made for each row, even where the link's target is a file: the refusal has to come
        // before any complaint that it is not a folder.
        expectRefusal("opening as a folder", [&] { files.ResolveDirectory(path); });
        // The path is the destination here and the source in the next call, so both ends of a copy
        // are covered.
        expectRefusal("installing", [&] { files.CopyFile(QStringLiteral("c:\\logo.old"), path); });
        expectRefusal("backing up",
                      [&] { files.CopyFile(path, QStringLiteral("c:\\windows\\logow.old")); });
        // An error alone would not show that nothing was written first, so the files outside and
        // the missing copy are checked as well.
        QCOMPARE(fixture_.read(QStringLiteral("outside/.bashrc")), secret_);
        QCOMPARE(fixture_.read(QStringLiteral("outside/private.sys")), secret_);
        QVERIFY(!fs::exists(fixture_.path(QStringLiteral("c/windows/logow.old"))));
    }

    void nothingOffTheDriveIsListedOrFound() {
        const DriveFileSystem files = fixture_.fileSystem();
        const QStringList folders = files.ListSubdirectories(files.Resolve(QStringLiteral("c:\\")));
        QVERIFY2(!folders.contains(QStringLiteral("up")) &&
                     !folders.contains(QStringLiteral("abs")),
                 qPrintable(folders.join(u' ')));
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 files.LookUpName(QStringLiteral("c:\\up\\private.sys")));
        // A pattern needs the folder to be listed, a different route from the plain name above,
        // and it must be refused too.
        QVERIFY_THROWS_EXCEPTION(PlatformError, files.LookUpName(QStringLiteral("c:\\up\\*.sys")));
    }

    // The walk that stands in for openat2 on older kernels answers as the
    // kernel does. The kernel is asked directly, past the fault shim, which
    // in the run without optional calls makes openat2 unknown, so that the
    // walk is never compared with itself.
    void theWalkAgreesWithTheKernel_data() {
        QTest::addColumn<QString>("relative");
        // Besides the links, these cover the root itself (the empty path), ".." that stays beneath
        // the root and ".." that leaves it, a missing name, and a file used as a folder.
        for (const char* path :
             {"", "Pictures/sun.bmp", "pics/sun.bmp", "windows/sun.bmp", "up/.bashrc", "abs",
              "logo.sys", "windows/twisty", "loop", "windows/../Pictures", "..", "nothing",
              "logo.old/x", "windows/logow.sys", "pics/../windows"}) {
            QTest::newRow(path) << QString::fromUtf8(path);
        }
    }
    void theWalkAgreesWithTheKernel() {
        QFETCH(QString, relative);
        using Syscall = long (*)(long, ...);
        // RTLD_NOLOAD gives a handle to the libc already in the process. Looking `syscall` up
        // through that handle finds libc's own function and not one placed in front of it.
        void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        const auto kernelCall =
            libc ? reinterpret_cast<Syscall>(::dlsym(libc, "syscall")) : nullptr;
        QVERIFY(kernelCall);
        const FileDescriptor root(
            ::open(fixture_.path(QStringLiteral("c")).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const std::string path = relative.toStdString();
        // The flags change the answer for a final link: on "loop", O_PATH follows it and ends in
        // ELOOP, while O_NOFOLLOW added to it opens the link itself.
        for (const int flags : {O_RDONLY, O_PATH, O_PATH | O_NOFOLLOW, O_RDONLY | O_DIRECTORY}) {
            // Zeroed because openat2 refuses a mode other than 0 when no file is to be created.
            struct open_how how = {};
            how.flags = std::uint64_t(flags | O_CLOEXEC);
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            errno = 0;
            // The kernel does not take an empty path here, so the root is asked for as "."; the
            // walk gets the empty string as it is.
            const FileDescriptor kernel(int(kernelCall(
                SYS_openat2, root.get(), path.empty() ? "." : path.c_str(), &how, sizeof how)));
            // errno means something only after a failure, so success is recorded as 0. It is saved
            // before later calls can change it.
            const int kernelError = kernel.valid() ? 0 : errno;
            if (kernelError == ENOSYS) {
                QSKIP("this kernel has no openat2 to compare the walk with");
            }
            errno = 0;
            const FileDescriptor walk(OpenBeneathByWalk(root.get(), path, flags));
            const int walkError = walk.valid() ? 0 : errno;
            QCOMPARE(walkError, kernelError);
            if (kernel.valid()) {
                struct stat a;
                struct stat b;
                QVERIFY(::fstat(kernel.get(), &a) == 0 && ::fstat(walk.get(), &b) == 0);
                // Equal inode numbers mean the same file here because both were opened beneath the
                // same root.
                QCOMPARE(a.st_ino, b.st_ino);
            }
        }
    }
};

// The tests use no widgets or fonts, so they run without a display.
QTEST_GUILESS_MAIN(TestConfinement)
#include "test_confinement.moc"
