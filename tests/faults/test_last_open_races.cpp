#include "beneath.h"
#include "fault_shim.h"
#include "fixture_drive.h"
#include "platform_error.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

decltype(&korvane_faults_before) before = nullptr;
decltype(&korvane_faults_hook_path) hookPath = nullptr;

// What another program does to a path's last component just before Korvane
// opens it, having looked at it already; the shim runs it at the next openat
// of that name.
std::string swappedName;
std::function<void()> swap;
bool swapped = false;

void SwapAtItsOpen() {
    const char* path = hookPath();
    if (path == nullptr || swappedName != path) {
        before("openat", &SwapAtItsOpen); // another open: wait for the next
        return;
    }
    swap();
    swapped = true;
}

// Arms the swap of `name` until the guard it returns goes.
auto SwapBeforeTheOpenOf(const std::string& name, std::function<void()> change) {
    swappedName = name;
    swap = std::move(change);
    swapped = false;
    before("openat", &SwapAtItsOpen);
    return qScopeGuard([] { before(nullptr, nullptr); });
}

QByteArray Bytes(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const fs::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

} // namespace

// Runs with the fault shim preloaded. Another program changes the last
// component of a path between Korvane's look at it and its open: what is
// then opened is refused unless it is what was looked at.
class TestLastOpenRaces : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        before = reinterpret_cast<decltype(before)>(dlsym(RTLD_DEFAULT, "korvane_faults_before"));
        hookPath =
            reinterpret_cast<decltype(hookPath)>(dlsym(RTLD_DEFAULT, "korvane_faults_hook_path"));
        QVERIFY2(before && hookPath, "run this test with the fault shim in LD_PRELOAD");
    }

    // The walk (kernels without openat2) saw a plain file; a link that leads
    // off the drive, put there just before the open, is not followed.
    void theWalkDoesNotFollowALinkSwappedInAtTheEnd_data() {
        QTest::addColumn<int>("flags");
        QTest::newRow("for reading") << O_RDONLY;
        QTest::newRow("for writing") << (O_WRONLY | O_TRUNC);
    }
    void theWalkDoesNotFollowALinkSwappedInAtTheEnd() {
        QFETCH(int, flags);
        QTemporaryDir dir;
        const fs::path root = fs::path(dir.path().toStdString()) / "c";
        const fs::path secret = fs::path(dir.path().toStdString()) / "secret";
        fs::create_directory(root);
        Write(root / "logo.sys", "the logo");
        Write(secret, "off the drive");
        const FileDescriptor rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(rootFd.valid());
        const auto disarm = SwapBeforeTheOpenOf("logo.sys", [&] {
            fs::create_symlink(secret, root / "link");
            fs::rename(root / "link", root / "logo.sys");
        });
        const FileDescriptor opened(OpenBeneathByWalk(rootFd.get(), "logo.sys", flags));
        const int error = errno;
        QVERIFY(swapped);
        QVERIFY2(!opened.valid(), "the link swapped in was followed off the drive");
        QCOMPARE(error, ELOOP);
        QCOMPARE(Bytes(secret), QByteArray("off the drive"));
    }

    // A copy looked at the destination; another program renames a file of
    // its own over it just before the copy opens it for writing. The copy is
    // refused, and the other program's file stays as it put it.
    void aDestinationSwappedBeforeItsOpenForWritingIsNotReplaced() {
        const FixtureDrive fixture;
        fixture.makeDirectory(QStringLiteral("c/windows"));
        fixture.write(QStringLiteral("c/windows/LOGOW.SYS"), "old shutting down");
        fixture.write(QStringLiteral("c/sun.bmp"), "new picture");
        const fs::path windows = fixture.path(QStringLiteral("c/windows"));
        const auto disarm = SwapBeforeTheOpenOf("LOGOW.SYS", [&] {
            Write(windows / "theirs.tmp", "their file");
            fs::rename(windows / "theirs.tmp", windows / "LOGOW.SYS");
        });
        int raised = 0;
        try {
            fixture.fileSystem().CopyFile(QStringLiteral("c:\\sun.bmp"),
                                          QStringLiteral("c:\\windows\\logow.sys"));
        } catch (const PlatformError& error) {
            raised = error.number();
        }
        QVERIFY(swapped);
        QCOMPARE(raised, EBUSY);
        QCOMPARE(fixture.read(QStringLiteral("c/windows/LOGOW.SYS")), QByteArray("their file"));
        QCOMPARE(fixture.entries(QStringLiteral("c/windows")), QStringList({"LOGOW.SYS"}));
    }
};

QTEST_GUILESS_MAIN(TestLastOpenRaces)
#include "test_last_open_races.moc"
