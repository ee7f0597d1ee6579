// Each of Korvane's operations against a competent plain program doing the
// same work with the same output, the two alternating within each
// repetition of one run. Prints one line per row (median, the middle half's
// spread, the ratio and its goal) and, last, how many goals were met.

#include "baselines.h"
#include "directory_list.h"
#include "drive_file_system.h"
#include "file_list.h"
#include "fixtures.h"
#include "form1.h"
#include "image_bench.h"
#include "interleaved.h"
#include "kept_folder.h"
#include "peak_memory.h"
#include "startup_time.h"
#include "vm_disk_bench.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QStringListModel>

#include <cstdio>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

BenchFixtures fixtures;

// KORVANE_BENCH_ROWS=keystroke,startup runs only the rows whose group is
// named, for a profile of one row: bitmaps, all, keystroke, folders, lookup,
// copy, images, vmdisks, startup, memory.
bool Wanted(const char* group) {
    const QByteArray only = qgetenv("KORVANE_BENCH_ROWS");
    return only.isEmpty() || only.split(',').contains(group);
}

int Repetitions(int entries) {
    return entries >= 1000000 ? 7 : entries >= 100000 ? 11 : 31;
}

DriveFileSystem FilesOn(const fs::path& drive, const fs::path& workingDirectory) {
    return DriveFileSystem(DriveMap::Read(fixtures.mapFor(drive)), workingDirectory);
}

QString OnC(const fs::path& folder) {
    return QStringLiteral("c:\\") +
           QString::fromStdString(folder.lexically_relative(fixtures.root).string())
               .replace(u'/', u'\\');
}

struct Report {
    int met = 0;
    int goals = 0;
    void row(const std::string& name, const Pair& pair, const char* baseline, double goal) {
        const double ratio = pair.ratio();
        const bool ok = ratio <= goal;
        ++goals;
        met += ok;
        std::printf("%s: ours %s, baseline %s (%s), ratio %.2f, goal <= %.2f %s\n", name.c_str(),
                    Shown(pair.ours).c_str(), Shown(pair.baseline).c_str(), baseline, ratio, goal,
                    ok ? "met" : "missed");
        std::fflush(stdout);
    }
    void shown(const std::string& name, const Pair& pair, const char* baseline) {
        std::printf("%s: ours %s, baseline %s (%s), ratio %.2f\n", name.c_str(),
                    Shown(pair.ours).c_str(), Shown(pair.baseline).c_str(), baseline, pair.ratio());
        std::fflush(stdout);
    }
    void timed(const std::string& name, const Timings& timings) {
        std::printf("%s: %s, no goal\n", name.c_str(), Shown(timings).c_str());
        std::fflush(stdout);
    }
    void growth(const std::string& name, const Pair& small, const Pair& large, double goal) {
        const double ours = large.ours.median() / small.ours.median();
        const double baseline = large.baseline.median() / small.baseline.median();
        const bool ok = ours / baseline <= goal;
        ++goals;
        met += ok;
        std::printf("growth, %s: ours x%.2f, baseline x%.2f, ratio %.2f, goal <= %.2f %s\n",
                    name.c_str(), ours, baseline, ours / baseline, goal, ok ? "met" : "missed");
        std::fflush(stdout);
    }
};

std::string Count(int n) {
    return n >= 1000000 ? std::to_string(n / 1000000) + ",000,000"
           : n >= 1000  ? std::to_string(n / 1000) + ",000"
                        : std::to_string(n);
}

// --- listing ---------------------------------------------------------------

Pair ListBitmaps(int count) {
    const DriveFileSystem files = FilesOn(fixtures.root, "/");
    const ResolvedPath folder = files.Resolve(OnC(fixtures.files(count)));
    const FilePattern pattern(QStringLiteral("*.bmp"));
    return Interleave(
        Repetitions(count), [&] { QStringList names = files.ListFiles(folder, pattern); },
        [&] {
            std::vector<std::string> names = ReadNames(fixtures.files(count), false);
            std::erase_if(names, [](const std::string& name) { return !IsBitmap(name); });
            SortLikeTheLists(names);
            QStringList text = AsText(names);
        });
}

Pair ListAllIntoTheModel(int count) {
    const DriveFileSystem files = FilesOn(fixtures.root, "/");
    const QString path = OnC(fixtures.files(count));
    const ResolvedPath folder = files.Resolve(path);
    FileList list(files);
    list.setPattern(QStringLiteral("*"));
    list.setFileName(path);
    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    return Interleave(
        Repetitions(count), [&] { list.folder()->read(folder); },
        [&] {
            std::vector<std::string> names = ReadNames(fixtures.files(count), false);
            SortLikeTheLists(names);
            model.setStringList(AsText(names));
        });
}

Pair DirectoryListing(int count) {
    const DriveFileSystem files = FilesOn(fixtures.root, "/");
    const QString path = OnC(fixtures.folders(count));
    DirectoryList dirs(files);
    dirs.setPath(path);
    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    return Interleave(
        Repetitions(count), [&] { dirs.setPath(path); },
        [&] {
            std::vector<std::string> names = ReadNames(fixtures.folders(count), true);
            SortLikeTheLists(names);
            model.setStringList(AsText(names));
        });
}

// From "*.bm" to "*.bmp" in Text1, up to the file list painted.
Pair Keystroke(int count) {
    const DriveFileSystem files = FilesOn(fixtures.root, fixtures.files(count));
    Form1 window(files);
    window.load();
    window.show();
    auto* text1 = window.findChild<QLineEdit*>(QStringLiteral("Text1"));
    auto* file1 = window.findChild<FileList*>(QStringLiteral("File1"));

    // The same list, shown the same way, over names already in memory.
    std::vector<std::string> names = ReadNames(fixtures.files(count), false);
    SortLikeTheLists(names);
    QListView view;
    QStringListModel model;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    view.setGeometry(8, 128, 185, 277);
    view.show();
    auto filter = [&](bool wholeSuffix) {
        QStringList shown;
        for (const std::string& name : names) {
            if (wholeSuffix ? IsBitmap(name) : EndsWithoutCase(name, ".bm")) {
                shown.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
            }
        }
        model.setStringList(shown);
        view.repaint();
    };
    QApplication::processEvents();
    return Interleave(
        Repetitions(count),
        [&] {
            text1->setText(QStringLiteral("*.bm"));
            file1->repaint();
            text1->setText(QStringLiteral("*.bmp"));
            file1->repaint();
        },
        [&] {
            filter(false);
            filter(true);
        });
}

// --- looking up and copying ------------------------------------------------

Pair LookUpOtherCase() {
    const DriveFileSystem files = FilesOn(fixtures.otherCaseDrive, fixtures.otherCaseDrive);
    const fs::path dir = fixtures.otherCaseDrive / "windows";
    return Interleave(
        201, [&] { QString name = files.LookUpName(QStringLiteral("C:\\WINDOWS\\logow.old")); },
        [&] {
            std::vector<std::string> all = ReadNames(dir, false);
            std::string found;
            for (const std::string& name : all) {
                if (name.size() == 9 && EndsWithoutCase(name, "logow.old")) {
                    found = name;
                }
            }
        });
}

// What a plain program does to tell whether a file is on a drive, and no more:
// the root opened afresh, the path opened below it (links followed only
// while they stay on it) as stored, and its kind read from what was opened.
bool IsRegularFileOnDrive(const fs::path& root, const char* relative) {
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const int fd = int(::syscall(SYS_openat2, rootFd, relative, &how, sizeof how));
    struct stat st;
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) {
        ::close(fd);
    }
    ::close(rootFd);
    return regular;
}

// 1,000 calls, against 1,000 runs of `baseline`: one call is too short to
// time alone.
template <typename Baseline> Pair LookUpExactCase(Baseline baseline) {
    const DriveFileSystem files = FilesOn(fixtures.exactCaseDrive, fixtures.exactCaseDrive);
    return Interleave(
        101,
        [&] {
            for (int i = 0; i < 1000; ++i) {
                QString name = files.LookUpName(QStringLiteral("C:\\WINDOWS\\logow.old"));
            }
        },
        [&] {
            for (int i = 0; i < 1000; ++i) {
                baseline();
            }
        });
}

Pair LookUpExactCaseConfined() {
    const fs::path root = DriveMap::Read(fixtures.mapFor(fixtures.exactCaseDrive)).find('c')->root;
    return LookUpExactCase([&] { IsRegularFileOnDrive(root, "WINDOWS/logow.old"); });
}

Pair LookUpExactCaseLstat() {
    const fs::path path = fixtures.exactCaseDrive / "WINDOWS" / "logow.old";
    return LookUpExactCase([&] {
        struct stat st;
        ::lstat(path.c_str(), &st);
    });
}

// The look-up rows of a stored name: against the confined look-up (the same
// work), and, for scale, against a bare lstat of the host path, which
// neither keeps to the drive nor tells the stored spelling.
void LookUpExactCaseRows(Report& report, const std::string& name) {
    report.row(name, LookUpExactCaseConfined(), "open root, openat2 RESOLVE_BENEATH, fstat", 3.0);
    report.shown(name, LookUpExactCaseLstat(), "lstat of the host path");
}

Pair Copy() {
    const DriveFileSystem files = FilesOn(fixtures.copyDrive, fixtures.copyDrive);
    const fs::path from = fixtures.copyDrive / "big.bin";
    const fs::path to = fixtures.copyDrive / "baseline.bin";
    return Interleave(
        11, [&] { files.CopyFile(QStringLiteral("c:\\big.bin"), QStringLiteral("c:\\ours.bin")); },
        [&] {
            const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
            const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            while (::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) {
            }
            ::fsync(out);
            ::close(out);
            ::close(in);
        });
}

// One group's rows, a row for each size, the goal on the row of `goalAt`
// entries; none when the group is left out.
template <typename Measure>
std::map<int, Pair> RowsAtEachSize(Report& report, const char* group,
                                   const std::vector<int>& counts, Measure measure,
                                   const std::string& before, const std::string& after,
                                   const char* baseline, int goalAt, double goal) {
    std::map<int, Pair> pairs;
    if (!Wanted(group)) {
        return pairs;
    }
    for (int count : counts) {
        const Pair& pair = pairs[count] = measure(count);
        const std::string name = before + Count(count) + after;
        if (count == goalAt) {
            report.row(name, pair, baseline, goal);
        } else {
            report.shown(name, pair, baseline);
        }
    }
    return pairs;
}

void ImageRows(Report& report, const fs::path& fixturesRoot) {
    report.row("list 2,000 files in a folder of a FAT image", ImageListing(fixturesRoot, 21),
               "plain mdir", 1.3);
    report.row("replace a 128 KiB file inside a FAT image", ImageReplacement(fixturesRoot, 11),
               "a script of the crash-safe mtools steps, without the checks", 1.3);

    const double crowded = MakeCrowdedImage(fixturesRoot);
    std::printf("(a FAT32 image with 65,000 files in WINDOWS made in %s, outside the timings)\n",
                Shown(crowded).c_str());
    if (crowded >= 0) {
        report.row("install a 128 KiB file into a FAT32 folder of 65,000 entries, not the "
                   "session's first",
                   CrowdedInstall(fixturesRoot, 7),
                   "the same mtools commands spawned directly, the same fsyncs, no fsck.fat", 1.3);
        report.timed("the session's check, fsck.fat -n on that image",
                     CrowdedCheck(fixturesRoot, 5));
    } else {
        ++report.goals;
        std::printf("install into a FAT32 folder of 65,000 entries: no fixture, missed\n");
    }

    const double large = MakeLargeDisk(fixturesRoot);
    std::printf("(an MBR disk image with a sparse 4 GiB FAT32 partition made in %s)\n",
                Shown(large).c_str());
    const InstallMemory memory = large >= 0 ? MemoryOfFirstInstall(fixturesRoot) : InstallMemory{};
    constexpr std::uint64_t kMiB = 1 << 20, kGoal = 64 * kMiB;
    std::uint64_t largest = std::max(memory.korvane, memory.shmem);
    std::string children;
    auto mib = [](std::uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(kMiB));
        return std::string(text);
    };
    for (const auto& [command, peak] : memory.children) {
        largest = std::max(largest, peak);
        children += ", " + command + " " + mib(peak);
    }
    const bool ok = large >= 0 && largest <= kGoal;
    ++report.goals;
    report.met += ok;
    std::printf("peak memory of the first install onto a 4 GiB FAT32 partition in an MBR disk "
                "image (%s): Korvane +%s, children (sampled) %s, Shmem +%s; goal <= 64 MiB "
                "above idle each %s\n",
                Shown(memory.seconds).c_str(), mib(memory.korvane).c_str(),
                children.empty() ? "none" : children.c_str() + 2, mib(memory.shmem).c_str(),
                ok ? "met" : "missed");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    fixtures = MakeBenchFixtures(fs::path(KORVANE_BENCH_DIR) / "fixtures", Wanted);
    const int largest = fixtures.fileCounts.back();

    // The start-up programs need an X server (scripts/bench starts Xvfb);
    // the rows in this process draw offscreen.
    const QByteArray display = qgetenv("DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Report report;

    // Measured first, before other rows have grown the heap.
    const double bytes = Wanted("memory") ? PeakBytesPerEntry(fixtures, largest) : 0;

    std::map<int, Pair> bitmaps = RowsAtEachSize(
        report, "bitmaps", fixtures.fileCounts, ListBitmaps, "list files, \"*.bmp\", ", " files",
        "readdir, suffix test, sort, QStrings", 100000, 1.2);
    std::map<int, Pair> all =
        RowsAtEachSize(report, "all", fixtures.fileCounts, ListAllIntoTheModel,
                       "list files, \"*\", into the model, ", " files",
                       "readdir, sort, QStringListModel", largest, 1.3);
    std::map<int, Pair> keys =
        RowsAtEachSize(report, "keystroke", fixtures.fileCounts, Keystroke,
                       "keystroke \"*.bm\" then \"*.bmp\", painted, ", " files",
                       "suffix test over names in memory, QStringListModel, painted", largest, 1.5);
    std::map<int, Pair> folders = RowsAtEachSize(
        report, "folders", fixtures.folderCounts, DirectoryListing, "directory list, ",
        " subfolders", "readdir, sort, QStringListModel", fixtures.folderCounts.back(), 1.5);
    if (Wanted("bitmaps")) {
        report.growth("\"*.bmp\" 100,000 to 1,000,000 files", bitmaps[100000], bitmaps[largest],
                      1.1);
    }
    if (Wanted("all")) {
        report.growth("\"*\" 100,000 to 1,000,000 files", all[100000], all[largest], 1.1);
    }
    if (Wanted("keystroke")) {
        report.growth("keystroke 100,000 to 1,000,000 files", keys[100000], keys[largest], 1.1);
    }
    if (Wanted("folders")) {
        report.growth("directory list 10,000 to 100,000 subfolders", folders[10000],
                      folders[100000], 1.1);
    }
    if (Wanted("lookup")) {
        report.row(
            "LookUpName(\"C:\\WINDOWS\\logow.old\"), stored as windows/LOGOW.OLD among 20,000",
            LookUpOtherCase(), "one readdir scan", 1.5);
        LookUpExactCaseRows(report, "the same, stored exactly so (1,000 calls)");
    }
    if (Wanted("copy")) {
        report.row("CopyFile of 64 MiB", Copy(), "copy_file_range loop + fsync", 1.2);
    }
    if (Wanted("images")) {
        ImageRows(report, fs::path(KORVANE_BENCH_DIR) / "fixtures");
    }
    if (Wanted("vmdisks")) {
        const fs::path vmFixtures = fs::path(KORVANE_BENCH_DIR) / "fixtures";
        report.row("list 2,000 files in a folder of a qcow2", Qcow2Listing(vmFixtures, 21),
                   "qemu-storage-daemon started, one mdir, stopped", 1.3);
        report.row("install a 128 KiB file into a qcow2", Qcow2Install(vmFixtures, 11),
                   "the same crash-safe mtools steps through the same export", 1.3);
        report.timed("qemu-storage-daemon started and stopped", DaemonStartAndStop(vmFixtures, 21));
    }
    if (Wanted("startup") && display.isEmpty()) {
        std::printf("start-up: no X server (run through scripts/bench), missed\n");
        ++report.goals;
    } else if (Wanted("startup")) {
        report.row("start-up to the first paint on X, 100,000 files in the folder",
                   StartupPair(fixtures, 100000, display), "bare Qt window listing it once", 1.3);
    }
    if (Wanted("memory")) {
        ++report.goals;
        report.met += bytes <= 120;
        std::printf("peak memory while listing %s files under \"*\": %.0f bytes an entry, goal "
                    "<= 120 %s\n",
                    Count(largest).c_str(), bytes, bytes <= 120 ? "met" : "missed");
    }
    if (!qgetenv("KORVANE_BENCH_ROWS").isEmpty()) {
        std::printf("%d of %d goals met (some rows left out)\n", report.met, report.goals);
        return 0;
    }
    std::printf("%d of %d goals met\n", report.met, report.goals);
    return 0;
}
