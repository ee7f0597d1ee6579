// Each of Korvane's operations against a competent plain program doing the
// same work with the same output, the two alternating within each
// repetition of one run. Prints one line per row (median, the middle half's
// spread, the ratio and its goal) and, last, how many goals were met.
//
// The window rows run Korvane's own window and a plain Qt window of the
// same sixteen controls, each a program of its own on the X server, and
// time each from the key's arrival at the window to the file list
// repainted. KORVANE_BENCH_LARGE=1 runs the rows at 10,000,000 files alone.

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
#include "window_rows.h"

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

// Filled once at the start of main; the helpers and rows below read it, so none of them may run
// before that assignment.
BenchFixtures fixtures;

// KORVANE_BENCH_ROWS=keystroke,startup runs only the rows whose group is
// named, for a profile of one row: listing, keystroke, folders, startup,
// images, vmdisks, memory, lookup, copy, library.
bool Wanted(const char* group) {
    // An unset and an empty variable both run everything. Names are compared whole and untrimmed,
    // so a space after a comma keeps the group behind it from matching.
    const QByteArray only = qgetenv("KORVANE_BENCH_ROWS");
    return only.isEmpty() || only.split(',').contains(group);
}

int Repetitions(int entries) {
    // Bigger folders get fewer repetitions to keep the run's length bounded: 2,000 entries give
    // 31, 100,000 give 11 and 1,000,000 give 7.
    return entries >= 10000000 ? 5 : entries >= 1000000 ? 7 : entries >= 100000 ? 11 : 31;
}

// Reads the drive map file on each call, so the rows call it during set-up, outside the lambdas
// they time.
DriveFileSystem FilesOn(const fs::path& drive, const fs::path& workingDirectory) {
    return DriveFileSystem(DriveMap::Read(fixtures.mapFor(drive)), workingDirectory);
}

// Works on the path text alone, without touching the disk. With the root at /f, /f/list/files-100
// becomes c:\list\files-100. The folder must lie below fixtures.root, or the result would contain
// "..".
QString OnC(const fs::path& folder) {
    return QStringLiteral("c:\\") +
           QString::fromStdString(folder.lexically_relative(fixtures.root).string())
               .replace(u'/', u'\\');
}

// Running score of the benchmark. A call to row adds one to goals whatever happens, while shown
// and timed print without touching the score. Rows that have no Pair to hand over, such as the
// memory ones, update met and goals directly.
struct Report {
    int met = 0;
    int goals = 0;
    void row(const std::string& name, const Pair& pair, const char* baseline, double goal) {
        // A side without samples has no ratio to compute. The goal still counts as missed, so a
        // program that fails to run cannot improve the score by shrinking the total.
        if (pair.ours.seconds.empty() || pair.baseline.seconds.empty()) {
            ++goals;
            std::printf("%s: not measured (a program failed), goal <= %.2f missed\n", name.c_str(),
                        goal);
            std::fflush(stdout);
            return;
        }
        const double ratio = pair.ratio();
        // The comparison uses the unrounded ratio, while the line prints two decimals: 1.204
        // against a goal of 1.2 reads "1.20, goal <= 1.20 missed".
        const bool ok = ratio <= goal;
        ++goals;
        met += ok;
        std::printf("%s: ours %s, baseline %s (%s), ratio %.2f, goal <= %.2f %s\n", name.c_str(),
                    Shown(pair.ours).c_str(), Shown(pair.baseline).c_str(), baseline, ratio, goal,
                    ok ? "met" : "missed");
        // Standard output is buffered in blocks when it goes to a pipe or file; flushing here
        // makes a finished row visible during a long run and keeps it if a later one crashes.
        std::fflush(stdout);
    }
    void shown(const std::string& name, const Pair& pair, const char* baseline) {
        if (pair.ours.seconds.empty() || pair.baseline.seconds.empty()) {
            std::printf("%s: not measured (a program failed)\n", name.c_str());
            std::fflush(stdout);
            return;
        }
        std::printf("%s: ours %s, baseline %s (%s), ratio %.2f\n", name.c_str(),
                    Shown(pair.ours).c_str(), Shown(pair.baseline).c_str(), baseline, pair.ratio());
        std::fflush(stdout);
    }
    void timed(const std::string& name, const Timings& timings) {
        std::printf("%s: %s, no goal\n", name.c_str(), Shown(timings).c_str());
        std::fflush(stdout);
    }
};

std::string Count(int n) {
    // The division drops any remainder, so the text is exact for counts below 1,000, whole
    // thousands below a million, and whole millions: 65,000 gives "65,000", but 2,500 would give
    // "2,000".
    return n >= 1000000 ? std::to_string(n / 1000000) + ",000,000"
           : n >= 1000  ? std::to_string(n / 1000) + ",000"
                        : std::to_string(n);
}

// --- listing ---------------------------------------------------------------

Pair ListBitmaps(int count) {
    const DriveFileSystem files = FilesOn(fixtures.root, "/");
    // Resolved once before the timing, so our side is charged for ListFiles alone and not for
    // turning the DOS path into a folder.
    const ResolvedPath folder = files.Resolve(OnC(fixtures.files(count)));
    const FilePattern pattern(QStringLiteral("*.bmp"));
    return Interleave(
        Repetitions(count), [&] { QStringList names = files.ListFiles(folder, pattern); },
        [&] {
            std::vector<std::string> names = ReadNames(fixtures.files(count), false);
            // Filtering ahead of the sort and the conversion means the baseline spends neither on
            // names that do not match.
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
    // The view is attached before the timing, so the baseline's setStringList also pays for the
    // view's response to the model being reset.
    view.setModel(&model);
    // Lets the view take one row's height for all rows instead of asking for the size of each
    // item, which would dominate the baseline in a large folder.
    view.setUniformItemSizes(true);
    return Interleave(
        Repetitions(count), [&] { list.folder()->read(folder); },
        [&] {
            std::vector<std::string> names = ReadNames(fixtures.files(count), false);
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
    // Both controls are found by object name, so these strings have to stay equal to the names
    // Form1 gives them.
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
    // Stands in for one change of pattern: false filters by ".bm" and true by ".bmp". It ends with
    // repaint, which paints at once, where update would leave the painting to the event loop and
    // outside the measured time.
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
    // Delivers the events left over from showing both windows, so that the first repetition does
    // not pay for them.
    QApplication::processEvents();
    return Interleave(
        Repetitions(count),
        [&] {
            // Going back to "*.bm" is part of the measured work on both sides. It is also
            // necessary: QLineEdit emits no textChanged when the text it is given equals what it
            // holds, so setting "*.bmp" again and again would filter nothing.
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
                // The suffix "logow.old" has nine characters, so a name of the same length that
                // ends in it is equal to it apart from case. A longer name such as "xlogow.old"
                // fails the size test.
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
    // O_PATH gives a descriptor that serves as a starting point for openat2 and for fstat without
    // opening anything for reading.
    const int rootFd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The kernel rejects an openat2 call whose mode is not zero when no file is to be created, so
    // the whole structure is cleared before its fields are set.
    struct open_how how = {};
    // With O_PATH, O_NOFOLLOW opens a final symbolic link itself rather than failing, so such a
    // link reaches fstat and is reported as not regular.
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Called by number, with the structure's size telling the kernel which layout it gets. If the
    // root could not be opened, rootFd is -1, this call fails as well and the result is false.
    const int fd = int(::syscall(SYS_openat2, rootFd, relative, &how, sizeof how));
    struct stat st;
    // The order of the tests matters: st holds nothing meaningful until fstat has succeeded on a
    // valid descriptor.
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
    // One DriveFileSystem serves all 101 repetitions, so building it and reading the drive map are
    // not in the figures. Both sides run a loop of the same length, which leaves the ratio
    // comparable to that of single calls.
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
    // The root is taken from the same drive map that our side reads, and before the timing, so the
    // baseline pays only for opening it. The map must have a drive c, because the result of find
    // is dereferenced directly.
    const fs::path root = DriveMap::Read(fixtures.mapFor(fixtures.exactCaseDrive)).find('c')->root;
    return LookUpExactCase([&] { IsRegularFileOnDrive(root, "WINDOWS/logow.old"); });
}

Pair LookUpExactCaseLstat() {
    // The path is joined outside the lambda; otherwise building the string would weigh on a
    // baseline that is a single system call.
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
    // Only this comparison enters the score. The lstat one below goes through shown, because it
    // does less work than LookUpName and a goal against it would mean little.
    report.row(name, LookUpExactCaseConfined(), "open root, openat2 RESOLVE_BENEATH, fstat", 3.0);
    report.shown(name, LookUpExactCaseLstat(), "lstat of the host path");
}

Pair Copy() {
    const DriveFileSystem files = FilesOn(fixtures.copyDrive, fixtures.copyDrive);
    // The two sides read the same source but write to different files, ours.bin and baseline.bin,
    // so neither replaces the other's output.
    const fs::path from = fixtures.copyDrive / "big.bin";
    const fs::path to = fixtures.copyDrive / "baseline.bin";
    return Interleave(
        11, [&] { files.CopyFile(QStringLiteral("c:\\big.bin"), QStringLiteral("c:\\ours.bin")); },
        [&] {
            const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
            // O_TRUNC empties the copy left by the previous repetition, so each one writes the
            // whole file again.
            const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // With null offsets the call advances both file positions itself, so repeating it
            // continues where it stopped. It returns 0 at the end of the file and -1 on an error,
            // and either ends the loop. The limit of 1 GiB exceeds the 64 MiB file, but the kernel
            // may still copy less than asked.
            while (::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) {
            }
            ::fsync(out);
            ::close(out);
            ::close(in);
        });
}

// --- the window ------------------------------------------------------------

std::string Program(const char* name) {
    return std::string(KORVANE_BENCH_DIR) + "/" + name;
}

// Korvane's window and the plain one, started alike in `folder` with the
// drive map `map`.
struct Windows {
    // Both processes live as long as this object and are reused by its rows, so a folder or
    // pattern set by one row is still in place when the next begins. That is why rows name the
    // state they need in their setup commands.
    WindowProcess ours;
    WindowProcess plain;
    Windows(const fs::path& folder, const fs::path& map, const QByteArray& display)
        : ours(Program("window_korvane"), folder, Environment(map, display)),
          plain(Program("plain_window"), folder, Environment(map, display)) {}
    static std::vector<std::string> Environment(const fs::path& map, const QByteArray& display) {
        // The platform is named explicitly because main switches its own process to offscreen,
        // while these windows have to appear on the X server.
        return {"DISPLAY=" + display.toStdString(), "QT_QPA_PLATFORM=xcb",
                "KORVANE_DRIVES=" + map.string()};
    }
    bool ready() const { return ours.ready() && plain.ready(); }
    Pair row(int repetitions, const std::vector<std::string>& setup, const std::string& timed) {
        // When either program is not ready the result is an empty Pair, which Report prints as not
        // measured and, in a scored row, counts as missed.
        return ready() ? WindowRow(ours, plain, repetitions, setup, timed) : Pair{};
    }
};

constexpr const char* kPlainWindow = "plain Qt window of the same controls";

// A key in Text1, from the text before it (a "|" where the cursor stands)
// to the file list repainted. What each does in the folders of the rows,
// whose names end in .txt, .DAT and, one in a hundred, .bmp in mixed case:
struct KeyInText1 {
    const char* name;
    const char* before;
    const char* key;
};
const KeyInText1 kKeystrokes[] = {
    {"\"*.bm\" to \"*.bmp\" (none to one in a hundred)", "*.bm", "p"},
    {"narrowing, \"Picture1*\" to \"Picture12*\"", "Picture1|*", "2"},
    {"widening, \"Picture12*\" to \"Picture1*\"", "Picture12|*", "BackSpace"},
    {"matching nothing, \"*.bmp\" to \"*.bmpx\"", "*.bmp", "x"},
    {"leaving \"*\", \"*\" to \"*p\"", "*", "p"},
};

// Opening a folder of `count` files from its parent by Return in the
// directory list, under `pattern`; then each keystroke in it.
struct ListingGoals {
    double open = 0;      // 0: printed without a goal
    double keystroke = 0; // likewise
};

void ListingRows(Report& report, Windows& windows, const std::string& parent,
                 const std::string& folder, int count, const ListingGoals& goals) {
    const int reps = Repetitions(count);
    // The two patterns cover both extremes of the same folder: "*.bmp" leaves few names to show,
    // while "*" shows them all.
    for (const char* pattern : {"*.bmp", "*"}) {
        // The open command is relative to the parent, so changing back to it belongs to the setup;
        // without that, a second repetition would look for the folder inside itself.
        const Pair pair = windows.row(reps, {"cd " + parent, std::string("pattern ") + pattern},
                                      "open " + folder);
        const std::string name = std::string("window: open a folder of ") + Count(count) +
                                 " files under \"" + pattern + "\"";
        // A goal of 0 cannot be met by a measured time, so it serves as the mark for a row that is
        // printed but not scored.
        if (goals.open > 0) {
            report.row(name, pair, kPlainWindow, goals.open);
        } else {
            report.shown(name, pair, kPlainWindow);
        }
    }
    // With just the listing group named, the work ends here, after the two rows for opening the
    // folder.
    if (!Wanted("keystroke")) {
        return;
    }
    // The keystroke rows set only a pattern in their setup, so both windows have to stand in the
    // folder before the loop starts.
    if (windows.ours.ask("cd " + parent + "\\" + folder) != "ok" ||
        windows.plain.ask("cd " + parent + "\\" + folder) != "ok") {
        std::fprintf(stderr, "the windows could not open %s\n", folder.c_str());
    }
    for (const KeyInText1& k : kKeystrokes) {
        // The earlier text is put back as setup, so the timed key always makes the same change,
        // for example "*.bm" to "*.bmp", and never lands on the result of the last repetition.
        const Pair pair =
            windows.row(reps, {std::string("pattern ") + k.before}, std::string("type ") + k.key);
        const std::string name =
            std::string("window: keystroke, ") + k.name + ", " + Count(count) + " files";
        if (goals.keystroke > 0) {
            report.row(name, pair, "plain Qt window filtering the names in memory",
                       goals.keystroke);
        } else {
            report.shown(name, pair, "plain Qt window filtering the names in memory");
        }
    }
}

void WindowRows(Report& report, const QByteArray& display) {
    const fs::path list = fixtures.root / "list";
    Windows windows(list, fixtures.mapFor(fixtures.root), display);
    if (!windows.ready()) {
        // Replaces all the window rows with one missed goal, so the final total is smaller than in
        // a full run but cannot read as a success.
        ++report.goals;
        std::printf("window rows: the windows did not start, missed\n");
        return;
    }
    if (Wanted("listing") || Wanted("keystroke")) {
        for (int count : fixtures.fileCounts) {
            // Starts with both goals at 0, so counts other than 100,000 and 1,000,000 are printed
            // without being scored.
            ListingGoals goals;
            if (count == 100000) {
                goals = {1.2, 1.2};
            } else if (count == 1000000) {
                goals = {1.2, 1.5};
            }
            ListingRows(report, windows, "c:\\list", "files-" + std::to_string(count), count,
                        goals);
        }
    }
    if (Wanted("folders")) {
        for (int count : fixtures.folderCounts) {
            const Pair pair = windows.row(Repetitions(count), {"cd c:\\list", "pattern *.bmp"},
                                          "open dirs-" + std::to_string(count));
            const std::string name = "window: open a folder of " + Count(count) + " subfolders";
            // As with files, the other counts are there for scale and carry no goal.
            if (count == 100000) {
                report.row(name, pair, kPlainWindow, 1.2);
            } else {
                report.shown(name, pair, kPlainWindow);
            }
        }
    }
}

// Start-up to the first paint in a folder of `count` files.
void StartupRow(Report& report, const fs::path& folder, const fs::path& map, int count,
                const QByteArray& display) {
    // Has its own repetition counts, not those of Repetitions: 21 below a million files, 11 from
    // there and 7 from ten million.
    report.row("start-up to the first paint on X, " + Count(count) + " files in the folder",
               StartupPair(folder, map,
                           count >= 10000000  ? 7
                           : count >= 1000000 ? 11
                                              : 21,
                           display),
               "plain Qt window of the same controls, listing it once", 1.1);
}

void ImageRows(Report& report, const fs::path& fixturesRoot, const QByteArray& display) {
    {
        // The inner block destroys both window objects before the rows below go on to use the
        // image fixtures.
        Windows windows("/", ImageListMap(fixturesRoot), display);
        report.row("window: open a folder of 2,000 files in a FAT16 image",
                   windows.row(21, {"cd c:\\", "pattern *"}, "open BIG"),
                   "plain Qt window: mdir of the folder's path, its line parsed, mdir of it", 1.3);
    }
    report.row("first listing of a session, 2,000 files in a folder of a FAT16 image",
               ImageFirstListing(fixturesRoot, 21),
               "mdir of the folder's path, its line parsed, mdir of it, sort, QStrings", 1.3);
    report.row("look-up three folders deep in a FAT16 image, c:\\one\\two\\three\\logow.sys",
               ImageLookUpThreeDeep(fixturesRoot, 31), "one mdir of the path, its line parsed",
               1.3);
    report.row("replace a 128 KiB file in a FAT16 image, not the session's first",
               ImageReplacement(fixturesRoot, 11),
               "the same crash-safe mtools steps spawned directly, the same fsyncs", 1.3);

    // The result is the time it took to make the image, and a negative value means it could not be
    // made. It is printed apart, so that the cost of the fixture is not mistaken for part of a
    // row.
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
        // The install row would have added one goal and the check none, so adding one here keeps
        // the total the same whether or not the image exists.
        ++report.goals;
        std::printf("install into a FAT32 folder of 65,000 entries: no fixture, missed\n");
    }

    const double large = MakeLargeDisk(fixturesRoot);
    std::printf("(an MBR disk image with a sparse 4 GiB FAT32 partition made in %s)\n",
                Shown(large).c_str());
    // Without the disk there is nothing to install onto, and the figures stay at their defaults.
    // The test of large in ok below keeps those from passing as a met goal.
    const InstallMemory memory = large >= 0 ? MemoryOfFirstInstall(fixturesRoot) : InstallMemory{};
    constexpr std::uint64_t kMiB = 1 << 20, kGoal = 64 * kMiB;
    // The limit applies to each process by itself and to Shmem, not to their sum. With Korvane at
    // 40 MiB and one child at 50 MiB, largest is 50 and the goal of 64 is met, although together
    // they use 90.
    std::uint64_t largest = std::max(memory.korvane, memory.shmem);
    std::string children;
    auto mib = [](std::uint64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(kMiB));
        return std::string(text);
    };
    for (const auto& [command, peak] : memory.children) {
        largest = std::max(largest, peak);
        // Every item begins with a comma and a space; the printf below skips those two characters
        // of the first one, and prints "none" when the list is empty.
        children += ", " + command + " " + mib(peak);
    }
    const bool ok = large >= 0 && largest <= kGoal;
    // Scored by hand, since Report::row compares the timings of two programs and this row has a
    // single figure against a fixed limit.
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

// The rows at 10,000,000 files: start-up, opening under "*.bmp" and "*",
// each keystroke, and the peak memory under "*".
int LargeRun(Report& report, const QByteArray& display) {
    const fs::path drive = MakeLargeFixture(fs::path(KORVANE_BENCH_DIR) / "fixtures");
    // Without the fixture the run reports a missed goal and still returns 0. The exit status never
    // tells whether goals were met; a caller has to read the last line.
    if (drive.empty()) {
        std::printf("no 10,000,000-file fixture, 0 of 1 goals met\n");
        return 0;
    }
    const std::string folder = "files-" + std::to_string(kLargeCount);
    const fs::path map = fixtures.mapFor(drive);
    if (Wanted("memory")) {
        const double bytes =
            PeakBytesPerEntry(map, QString::fromStdString("c:\\" + folder), kLargeCount);
        ++report.goals;
        // At 10,000,000 entries, 100 bytes each allow a peak of about 1 GB.
        report.met += bytes <= 100;
        std::printf("peak memory while listing %s files under \"*\": %.0f bytes an entry, goal "
                    "<= 100 %s\n",
                    Count(kLargeCount).c_str(), bytes, bytes <= 100 ? "met" : "missed");
        std::fflush(stdout);
    }
    if (Wanted("startup")) {
        StartupRow(report, drive / folder, map, kLargeCount, display);
    }
    if (Wanted("listing") || Wanted("keystroke")) {
        Windows windows(drive, map, display);
        // Opening the folder is printed without a goal here, while the keystrokes have to stay
        // within 1.5 times the plain window.
        ListingRows(report, windows, "c:\\", folder, kLargeCount, {0, 1.5});
    }
    std::printf("%d of %d goals met%s\n", report.met, report.goals,
                qgetenv("KORVANE_BENCH_ROWS").isEmpty() ? "" : " (some rows left out)");
    return 0;
}

int main(int argc, char** argv) {
    const bool large = qgetenv("KORVANE_BENCH_LARGE") == "1";
    // The large run makes only its own fixture.
    const std::function<bool(const char*)> wanted = Wanted;
    fixtures = MakeBenchFixtures(fs::path(KORVANE_BENCH_DIR) / "fixtures",
                                 large ? [](const char*) { return false; } : wanted);

    // The window programs need an X server (scripts/bench starts Xvfb); the
    // rows in this process draw offscreen.
    const QByteArray display = qgetenv("DISPLAY");
    // Must come before the QApplication, which chooses its platform plugin while it is
    // constructed. DISPLAY has been read already and is handed to the window programs separately.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Report report;
    // Ends the whole run, including the rows that draw offscreen and would not need the server, so
    // that a partial result is not taken for a complete one.
    if (display.isEmpty()) {
        std::printf("no X server (run through scripts/bench), 0 of 1 goals met\n");
        return 0;
    }
    if (large) {
        return LargeRun(report, display);
    }
    // Takes the last count as the biggest, so fileCounts must not be empty and must be in
    // ascending order.
    const int largest = fixtures.fileCounts.back();

    // Measured first, before other rows have grown the heap.
    const double bytes =
        Wanted("memory")
            ? PeakBytesPerEntry(fixtures.mapFor(fixtures.root),
                                QStringLiteral("c:\\list\\files-") + QString::number(largest),
                                largest)
            : 0;

    if (Wanted("listing") || Wanted("keystroke") || Wanted("folders")) {
        WindowRows(report, display);
    }
    if (Wanted("startup")) {
        for (int count : fixtures.fileCounts) {
            StartupRow(report, fixtures.files(count), fixtures.mapFor(fixtures.root), count,
                       display);
        }
    }
    if (Wanted("images")) {
        ImageRows(report, fs::path(KORVANE_BENCH_DIR) / "fixtures", display);
    }
    if (Wanted("memory")) {
        ++report.goals;
        // The figure was taken near the start of main and is only judged here. At 1,000,000 files
        // the goal would allow a peak of 120 MB.
        report.met += bytes <= 120;
        std::printf("peak memory while listing %s files under \"*\": %.0f bytes an entry, goal "
                    "<= 120 %s\n",
                    Count(largest).c_str(), bytes, bytes <= 120 ? "met" : "missed");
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
    // The library calls beneath the window rows, for a profile: no goals.
    if (Wanted("library")) {
        // Both folders have to be among the fixtures, since the functions below read them by
        // count.
        for (int count : {100000, largest}) {
            report.shown("library: ListFiles \"*.bmp\", " + Count(count) + " files",
                         ListBitmaps(count), "readdir, suffix test, sort, QStrings");
            report.shown("library: list \"*\" into the model, " + Count(count) + " files",
                         ListAllIntoTheModel(count), "readdir, sort, QStringListModel");
            report.shown("library: keystroke \"*.bm\" then \"*.bmp\", painted offscreen, " +
                             Count(count) + " files",
                         Keystroke(count),
                         "suffix test over names in memory, QStringListModel, painted");
        }
    }
    if (Wanted("vmdisks")) {
        const fs::path vmFixtures = fs::path(KORVANE_BENCH_DIR) / "fixtures";
        report.row("list 2,000 files in a folder of a qcow2", Qcow2Listing(vmFixtures, 21),
                   "qemu-storage-daemon started, one mdir, stopped", 1.3);
        report.row("install a 128 KiB file into a qcow2", Qcow2Install(vmFixtures, 11),
                   "the same crash-safe mtools steps through the same export", 1.3);
        // Starting and stopping the daemon is part of the baseline of the qcow2 listing row, so
        // this unscored time shows how much of that row it accounts for.
        report.timed("qemu-storage-daemon started and stopped", DaemonStartAndStop(vmFixtures, 21));
    }
    // The note about left-out rows keeps a run limited by KORVANE_BENCH_ROWS from being read as
    // the full score.
    std::printf("%d of %d goals met%s\n", report.met, report.goals,
                qgetenv("KORVANE_BENCH_ROWS").isEmpty() ? "" : " (some rows left out)");
    return 0;
}
