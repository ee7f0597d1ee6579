/*
 * Checks that FolderDrive::replace refuses a copy that cannot fit and leaves the folder as it was.
 * Each data row picks a way to run out of room; the test mounts or limits accordingly, writes the
 * old file and the source, then calls replace on a hand-built destination and an already opened
 * source. The order matters: files go in after the mount, which would otherwise hide them, and
 * before the size limit, which would cut the source short.
 */
#include "drive.h"
#include "folder/folder_drive.h"
#include "platform_error.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// directory_iterator gives entries in no set order, so the names are sorted to make two listings
// comparable.
QStringList Entries(const fs::path& folder) {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.append(QString::fromStdString(entry.path().filename().string()));
    }
    names.sort();
    return names;
}

// The largest file this process may write, for as long as it lives: a write
// past it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit drops, so no write can meet the limit while the
    // signal could still kill the process. Only the soft limit changes; the hard one stays, which
    // lets the destructor raise the soft limit again without privileges.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the saved limit and handler a second time, whenever it happened to be
    // destroyed.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    struct rlimit saved_ = {};
    sighandler_t previous_ = SIG_DFL;
};

} // namespace

// A folder drive on a file system with no room for the new picture: the copy
// is refused with the errno the kernel gave, a message that names the
// destination and says why in plain words, the old file whole and nothing
// left beside it. Made for real (root only): a tmpfs, and ext4 on a loop
// device; and the largest file a process may write, for EFBIG.
class TestFullDisk : public QObject {
    Q_OBJECT

  private slots:
    void aCopyWithoutRoomIsRefusedWithItsOwnNumber_data() {
        QTest::addColumn<QString>("fileSystem"); // "tmpfs", "ext4" or "limit"
        QTest::addColumn<bool>("sourceOnDrive");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("said");
        const QString full = QStringLiteral("the disk is full");
        QTest::newRow("tmpfs, the picture from another disk")
            << QStringLiteral("tmpfs") << false << ENOSPC << full;
        // Within one file system the kernel copies (copy_file_range).
        QTest::newRow("tmpfs, the picture on the drive")
            << QStringLiteral("tmpfs") << true << ENOSPC << full;
        QTest::newRow("ext4 on a loop device, the picture from another disk")
            << QStringLiteral("ext4") << false << ENOSPC << full;
        QTest::newRow("ext4 on a loop device, the picture on the drive")
            << QStringLiteral("ext4") << true << ENOSPC << full;
        QTest::newRow("larger than this process may write")
            << QStringLiteral("limit") << false << EFBIG << QStringLiteral("too large");
    }
    void aCopyWithoutRoomIsRefusedWithItsOwnNumber() {
        QFETCH(QString, fileSystem);
        QFETCH(bool, sourceOnDrive);
        QFETCH(int, number);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const fs::path base = dir.path().toStdString();
        const fs::path root = base / "c";
        fs::create_directory(root);
        const std::string picture(3 << 20, 'p');
        std::optional<FileSizeLimit> limit;
        bool mounted = false;
        // Declared after dir, so it runs before dir's destructor on every return, a skip or failed
        // check included: the mount is gone before the temporary folder is removed. MNT_DETACH
        // detaches even a busy mount.
        auto unmount = qScopeGuard([&] {
            if (mounted) {
                ::umount2(root.c_str(), MNT_DETACH);
            }
        });
        if (fileSystem != u"limit") {
            // QSKIP ends only the current row, so the row with the size limit still runs for an
            // ordinary user.
            if (::geteuid() != 0) {
                QSKIP("not root: cannot mount a small file system, full disks are not tested");
            }
            if (fileSystem == u"tmpfs") {
                if (::mount("korvane-test", root.c_str(), "tmpfs", 0, "size=1m") != 0) {
                    QSKIP("cannot mount a tmpfs here: full disks are not tested");
                }
            } else {
                const QString mkfs = QStandardPaths::findExecutable(
                    QStringLiteral("mkfs.ext4"),
                    {QStringLiteral("/sbin"), QStringLiteral("/usr/sbin")});
                if (mkfs.isEmpty()) {
                    QSKIP("no mkfs.ext4: a full ext4 disk is not tested");
                }
                const fs::path image = base / "ext4.img";
                { std::ofstream(image).close(); }
                // resize_file needs an existing file, hence the empty one made just before. It
                // grows to 4 MiB, and -F makes mkfs.ext4 accept a regular file in place of a block
                // device.
                fs::resize_file(image, 4 << 20);
                if (QProcess::execute(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"),
                                             QString::fromStdString(image.string())}) != 0 ||
                    QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-o"), QStringLiteral("loop"),
                                       QString::fromStdString(image.string()),
                                       QString::fromStdString(root.string())}) != 0) {
                    QSKIP("cannot mount ext4 on a loop device here: it is not tested");
                }
            }
            // Set only once a mount has succeeded, so a skip above leaves the guard with nothing
            // to unmount.
            mounted = true;
        }
        WriteFile(root / "logo.sys", "old logo");
        const fs::path source = sourceOnDrive ? root / "sun.bmp" : base / "sun.bmp";
        if (sourceOnDrive) {
            // Over half the room that is left: no second copy fits beside it.
            struct statvfs fs;
            QVERIFY(::statvfs(root.c_str(), &fs) == 0);
            // With 255 free blocks of 4096 bytes this writes 626688 bytes, or 153 blocks, and
            // leaves 102: the picture fits once but not twice.
            WriteFile(source, std::string(fs.f_bavail * fs.f_frsize * 3 / 5, 'p'));
        } else {
            WriteFile(source, picture);
        }
        // Set only now, as the picture itself is larger than the limit: 3145728 bytes against
        // 1572864.
        if (fileSystem == u"limit") {
            limit.emplace(picture.size() / 2);
        }
        // Taken after the source is written, since in some rows it lies in this folder too.
        const QStringList before = Entries(root);
        FolderDrive drive('c', root, QStringLiteral("c"));
        ResolvedPath destination;
        destination.letter = 'c';
        destination.components = {QStringLiteral("logo.sys")};
        destination.existing = 1;
        OpenedFile opened;
        opened.fd.reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        // The stat comes from the open descriptor, not the path, so both describe the same file.
        QVERIFY(opened.fd.valid() && ::fstat(opened.fd.get(), &opened.stat) == 0);
        try {
            drive.replace(destination, opened, QStringLiteral("c:\\sun.bmp"));
            QFAIL("a copy without room was made");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(QStringLiteral("\"c:\\logo.sys\"")) &&
                         error.description().contains(said),
                     qPrintable(error.description()));
        }
        // Lifts the limit before the last checks; if a check above returns early, the optional's
        // destructor does it.
        limit.reset();
        QCOMPARE(ReadFile(root / "logo.sys"), std::string("old logo"));
        QCOMPARE(Entries(root), before);
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "test_full_disk.moc"
