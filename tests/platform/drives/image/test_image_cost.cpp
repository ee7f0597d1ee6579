// What an image drive operation costs in processes, and what becomes of a
// command that stops making progress in the middle of a replacement.

#include "drive_file_system.h"
#include "fat_image.h"
#include "image/image_drive.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// A map with a: on a host folder and c: on a FAT16 image whose WINDOWS
// folder holds LOGOW.SYS and a few other files.
struct ImageMap {
    QTemporaryDir dir;
    QString image = dir.filePath(QStringLiteral("old.img"));
    QByteArray old = "old logo";

    ImageMap() {
        MakeFatImage(image, ImageKind::Fat16);
        WriteWithMtools(image, QStringLiteral("::WINDOWS/LOGOW.SYS"), old);
        WriteWithMtools(image, QStringLiteral("::WINDOWS/WIN.INI"), "[windows]");
        WriteWithMtools(image, QStringLiteral("::CONFIG.SYS"), "FILES=30");
        QDir(dir.path()).mkpath(QStringLiteral("map"));
        QDir(dir.path()).mkpath(QStringLiteral("a"));
        QFile::link(image, dir.filePath(QStringLiteral("map/c:")));
        QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("map/a:")));
        QFile picture(dir.filePath(QStringLiteral("a/p.bmp")));
        picture.open(QIODevice::WriteOnly);
        picture.write(QByteArray(70000, 'p'));
    }
    DriveFileSystem files() const {
        return DriveFileSystem(DriveMap::Read(dir.filePath(QStringLiteral("map")).toStdString()),
                               dir.filePath(QStringLiteral("a")).toStdString());
    }
    QByteArray bare(const QString& folder) const {
        return RunTool(QStringLiteral("mdir"), {QStringLiteral("-a"), QStringLiteral("-b"),
                                                QStringLiteral("-i"), image, folder})
            .output;
    }
};

} // namespace

class TestImageCost : public QObject {
    Q_OBJECT

  private slots:
    // A command that stands still half way through a replacement (here
    // stopped by a signal as it copies the new bytes) is killed once the
    // bound has passed; the replacement raises with the command's name and
    // the bound, and the image is left as it was: the old file, no
    // temporary name, no journal, the dirty flag clear. After twenty
    // seconds the command is let go, so that a runner without the bound
    // fails here instead of waiting for ever.
    void aCommandThatMakesNoProgressIsStoppedAndUndone() {
        ImageMap map;
        const DriveFileSystem files = map.files();
        MtoolsRunner::SetStallBound(std::chrono::milliseconds(1000));
        std::atomic<bool> done = false;
        std::atomic<pid_t> held = -1;
        MtoolsRunner::SetObserver(
            [&](const char* command, const std::vector<std::string>& arguments, pid_t child) {
                if (QByteArray(command) == "mcopy" &&
                    QByteArray::fromStdString(arguments.back()).endsWith("~KORVANE.NEW")) {
                    ::kill(child, SIGSTOP);
                    held = child;
                }
            });
        std::thread release([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!done && held > 0) {
                ::kill(held, SIGCONT);
            }
        });
        QString said;
        int number = 0;
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
        } catch (const PlatformError& e) {
            said = e.description();
            number = e.number();
        }
        done = true;
        release.join();
        MtoolsRunner::SetObserver({});
        MtoolsRunner::SetStallBound(MtoolsRunner::kDefaultStallBound);
        QVERIFY2(held > 0, "the copy of the new bytes was not seen");
        QVERIFY2(said.contains(QStringLiteral("mcopy made no progress for 1 second, so Korvane "
                                              "stopped it.")),
                 qPrintable(said));
        QCOMPARE(number, EIO);
        QFile image(map.image);
        QVERIFY(image.open(QIODevice::ReadOnly));
        QCOMPARE(image.read(0x26).at(0x25) & 1, 0);
        QCOMPARE(map.bare(QStringLiteral("::")), QByteArray("::/WINDOWS/\n::/CONFIG.SYS\n"));
        QCOMPARE(map.bare(QStringLiteral("::WINDOWS")),
                 QByteArray("::/WINDOWS/LOGOW.SYS\n::/WINDOWS/WIN.INI\n"));
        QCOMPARE(ReadWithMtools(map.image, QStringLiteral("::WINDOWS/LOGOW.SYS")), map.old);
        QVERIFY(FsckClean(map.image, ImageKind::Fat16));
    }
};

QTEST_GUILESS_MAIN(TestImageCost)
#include "test_image_cost.moc"
