// What an image drive operation costs in processes, and what becomes of a
// command that stops making progress in the middle of a replacement.

#include "command_log.h"
#include "drive_file_system.h"
#include "fat_image.h"
#include "fat_volume.h"
#include "image/image_drive.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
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
    // A second install into WINDOWS by the same drive, in the two image
    // operations that a copy makes (the destination's resolution, then the
    // replacement): no folder is listed twice in one operation, the check
    // of the first install is not made again, and the count of processes
    // is the one the steps of a replacement need; the first install starts
    // the same and the check once. A list of WINDOWS is one mdir.
    void anOperationListsEachFolderOnce() {
        ImageMap map;
        const DriveFileSystem files = map.files();
        const QString destination = QStringLiteral("c:\\windows\\logow.sys");
        ImageDrive drive('c', map.image.toStdString(), map.image);
        const ResolvedPath resolved = files.Resolve(destination);
        CommandLog log;
        // The session's first: the same, and the check.
        drive.replace(resolved, files.OpenForReading(QStringLiteral("a:\\p.bmp")),
                      QStringLiteral("a:\\p.bmp"));
        const QStringList first = log.take();
        QVERIFY2(first.size() == 14 && first.filter(QStringLiteral("fsck.fat -n")).size() == 1,
                 qPrintable(first.join(u'\n')));

        ResolvedPath unresolved = resolved;
        unresolved.driveNames.clear();
        const ResolvedPath target = drive.resolve(unresolved);
        const QStringList resolution = log.take();
        // A read asks mtools for the entries that answer to each name, in
        // one run.
        QCOMPARE(resolution,
                 QStringList({QStringLiteral("mdir k:/WINDOW[S] k:/WINDOWS/LOGOW.SY[S]")}));

        const OpenedFile source = files.OpenForReading(QStringLiteral("a:\\p.bmp"));
        log.take();
        drive.replace(target, source, QStringLiteral("a:\\p.bmp"));
        const QStringList replacement = log.take();
        QStringList listings = replacement.filter(QRegularExpression(QStringLiteral("^mdir ")));
        QCOMPARE(listings, QStringList({QStringLiteral("mdir -a k:/"),
                                        QStringLiteral("mdir -a k:/WINDOWS")}));
        QVERIFY2(replacement.filter(QStringLiteral("fsck")).isEmpty(),
                 qPrintable(replacement.join(u'\n')));
        // The two listings, the old file's attributes and first cluster, and the nine
        // changes.
        QVERIFY2(replacement.size() == 13, qPrintable(replacement.join(u'\n')));

        ResolvedPath windows = target.parent();
        drive.listEntries(windows, [](std::string_view, EntryKind) {});
        QCOMPARE(log.take(), QStringList({QStringLiteral("mdir k:/WINDOWS")}));
    }

    // A copy into an image through the drive file system is one operation:
    // the destination is looked up under the write lock alone, with no read
    // of the image before it.
    void aCopyLooksTheDestinationUpOnce() {
        ImageMap map;
        const DriveFileSystem files = map.files();
        const QString source = QStringLiteral("a:\\p.bmp");
        files.CopyFile(source, QStringLiteral("c:\\windows\\logow.sys"));
        CommandLog log;
        files.CopyFile(source, QStringLiteral("c:\\WINDOWS\\LOGOW.SYS"));
        const QStringList copy = log.take();
        QCOMPARE(
            copy.filter(QRegularExpression(QStringLiteral("^mdir "))),
            QStringList({QStringLiteral("mdir -a k:/"), QStringLiteral("mdir -a k:/WINDOWS")}));
        QVERIFY2(copy.size() == 13, qPrintable(copy.join(u'\n')));
        QCOMPARE(ReadWithMtools(map.image, QStringLiteral("::WINDOWS/LOGOW.SYS")),
                 QByteArray(70000, 'p'));
    }

    // A look-up of a file three folders deep, or the opening of such a
    // folder, asks one mdir for the whole path; the folder's listing is one
    // more.
    void aLookUpThreeDeepIsOneMdir() {
        ImageMap map;
        RunTool(QStringLiteral("mmd"),
                {QStringLiteral("-i"), map.image, QStringLiteral("::ONE"),
                 QStringLiteral("::ONE/TWO"), QStringLiteral("::ONE/TWO/THREE")});
        WriteWithMtools(map.image, QStringLiteral("::ONE/TWO/THREE/LOGOW.SYS"), "deep");
        const DriveFileSystem files = map.files();
        CommandLog log;
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\one\\two\\three\\logow.sys")),
                 QStringLiteral("LOGOW.SYS"));
        QCOMPARE(log.take(), QStringList({QStringLiteral("mdir k:/on[e] k:/one/tw[o] "
                                                         "k:/one/two/thre[e] "
                                                         "k:/one/two/three/logow.sy[s]")}));
        const ResolvedPath folder = files.ResolveDirectory(QStringLiteral("c:\\one\\two\\three"));
        QVERIFY(files.ListFiles(folder, FilePattern(QStringLiteral("*"))).size() == 1);
        QCOMPARE(log.take().size(), 2);
    }

    // A listing kept for the operation is not served once the image has
    // been written: the next listing shows what the write did.
    void aWriteForgetsTheListings() {
        ImageMap map;
        const FatVolume image =
            FatVolume::OpenForWriting(map.image.toStdString(), {'c', map.image});
        const auto names = [&](const std::vector<FatEntry>& entries) {
            QStringList listed;
            for (const FatEntry& entry : entries) {
                listed.append(QString::fromStdString(entry.name));
            }
            listed.sort();
            return listed;
        };
        const QString shown = QStringLiteral("c:\\WINDOWS");
        QCOMPARE(names(image.listEvery("k:/WINDOWS", shown)),
                 QStringList({QStringLiteral("LOGOW.SYS"), QStringLiteral("WIN.INI")}));
        QCOMPARE(names(image.listShown("k:/WINDOWS", shown)),
                 QStringList({QStringLiteral("LOGOW.SYS"), QStringLiteral("WIN.INI")}));
        image.change("mdel", {"k:/WINDOWS/WIN.INI"}, QStringLiteral("remove a file"));
        QCOMPARE(names(image.listEvery("k:/WINDOWS", shown)),
                 QStringList({QStringLiteral("LOGOW.SYS")}));
        QCOMPARE(image.listEveryWithRoom("k:/WINDOWS", shown).entries.size(), std::size_t(1));
        QCOMPARE(names(image.listShown("k:/WINDOWS", shown)),
                 QStringList({QStringLiteral("LOGOW.SYS")}));
    }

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

    // Where the undo stands still as well (every command from the new copy
    // on is held), the journal stays in the image and the message says so;
    // the next write undoes the cut copy first and then goes through.
    void anUndoThatFailsLeavesTheJournalForTheNextWrite() {
        ImageMap map;
        const DriveFileSystem files = map.files();
        MtoolsRunner::SetStallBound(std::chrono::milliseconds(1000));
        std::mutex lock;
        std::vector<pid_t> held;
        bool holding = false;
        MtoolsRunner::SetObserver(
            [&](const char* command, const std::vector<std::string>& arguments, pid_t child) {
                const std::lock_guard<std::mutex> hold(lock);
                holding = holding ||
                          (QByteArray(command) == "mcopy" &&
                           QByteArray::fromStdString(arguments.back()).endsWith("~KORVANE.NEW"));
                if (holding) {
                    ::kill(child, SIGSTOP);
                    held.push_back(child);
                }
            });
        QString said;
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
        } catch (const PlatformError& e) {
            said = e.description();
        }
        MtoolsRunner::SetObserver({});
        MtoolsRunner::SetStallBound(MtoolsRunner::kDefaultStallBound);
        for (const pid_t child : held) {
            ::kill(child, SIGCONT); // any the runner did not stop for good
        }
        QVERIFY2(held.size() >= 2, "the undo's first command was not seen");
        QVERIFY2(said.contains(QStringLiteral("could not undo the copy at once")) &&
                     said.contains(QStringLiteral("its journal stays")),
                 qPrintable(said));
        QVERIFY(map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));

        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
        QVERIFY(!map.bare(QStringLiteral("::WINDOWS")).contains("KORVANE"));
        QVERIFY(ReadWithMtools(map.image, QStringLiteral("::WINDOWS/LOGOW.SYS")) != map.old);
        QVERIFY(FsckClean(map.image, ImageKind::Fat16));
    }
};

QTEST_GUILESS_MAIN(TestImageCost)
#include "test_image_cost.moc"
