// Each of Korvane's operations against a plain baseline, in one process and
// one run, so that the ratio holds on a noisy machine. Prints one line per
// goal and, last, how many goals were met.

#include "drive_file_system.h"
#include "file_list.h"
#include "fixtures.h"
#include "form1.h"
#include "image_bench.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <malloc.h>
#include <map>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

BenchFixtures fixtures;

DriveFileSystem FilesOn(const fs::path& drive, const fs::path& workingDirectory) {
    return DriveFileSystem(DriveMap::Read(fixtures.mapFor(drive)), workingDirectory);
}

std::vector<std::string> BaselineList(const fs::path& dir, const char* pattern) {
    std::vector<std::string> names;
    DIR* handle = ::opendir(dir.c_str());
    while (const dirent* entry = ::readdir(handle)) {
        if (entry->d_name[0] != '.' &&
            (!pattern || ::fnmatch(pattern, entry->d_name, FNM_CASEFOLD) == 0)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(handle);
    std::sort(names.begin(), names.end());
    return names;
}

// --- listing ---------------------------------------------------------------

void OursListBitmaps(benchmark::State& state) {
    const FilePattern pattern(QStringLiteral("*.bmp"));
    const DriveFileSystem files = FilesOn(fixtures.bigDirectory.parent_path(), "/");
    const ResolvedPath big = files.Resolve(QStringLiteral("c:\\big"));
    for (auto _ : state) {
        QStringList names = files.ListFiles(big, pattern);
        benchmark::DoNotOptimize(names);
    }
}
void BaselineListBitmaps(benchmark::State& state) {
    for (auto _ : state) {
        auto names = BaselineList(fixtures.bigDirectory, "*.bmp");
        benchmark::DoNotOptimize(names);
    }
}

void OursListAllIntoTheList(benchmark::State& state) {
    const DriveFileSystem files = FilesOn(fixtures.bigDirectory.parent_path(), "/");
    FileList list(files);
    list.setPattern(QStringLiteral("*"));
    for (auto _ : state) {
        list.setFileName(QStringLiteral("c:\\big"));
    }
}
void BaselineListAll(benchmark::State& state) {
    for (auto _ : state) {
        auto names = BaselineList(fixtures.bigDirectory, nullptr);
        benchmark::DoNotOptimize(names);
    }
}

void OursKeystroke(benchmark::State& state) {
    const DriveFileSystem files =
        FilesOn(fixtures.bigDirectory.parent_path(), fixtures.bigDirectory);
    Form1 window(files);
    window.load();
    auto* text1 = window.findChild<QLineEdit*>(QStringLiteral("Text1"));
    for (auto _ : state) {
        state.PauseTiming();
        text1->setText(QStringLiteral("*.bm"));
        state.ResumeTiming();
        text1->setText(QStringLiteral("*.bmp"));
    }
}

// --- looking up ------------------------------------------------------------

void OursLookUpOtherCase(benchmark::State& state) {
    const DriveFileSystem files = FilesOn(fixtures.otherCaseDrive, fixtures.otherCaseDrive);
    for (auto _ : state) {
        QString name = files.LookUpName(QStringLiteral("C:\\WINDOWS\\logow.old"));
        benchmark::DoNotOptimize(name);
    }
}
void BaselineReaddirScan(benchmark::State& state) {
    const fs::path dir = fixtures.otherCaseDrive / "windows";
    for (auto _ : state) {
        DIR* handle = ::opendir(dir.c_str());
        std::string found;
        while (const dirent* entry = ::readdir(handle)) {
            if (::strcasecmp(entry->d_name, "logow.old") == 0) {
                found = entry->d_name;
            }
        }
        ::closedir(handle);
        benchmark::DoNotOptimize(found);
    }
}

void OursLookUpExactCase(benchmark::State& state) {
    const DriveFileSystem files = FilesOn(fixtures.exactCaseDrive, fixtures.exactCaseDrive);
    for (auto _ : state) {
        QString name = files.LookUpName(QStringLiteral("C:\\WINDOWS\\logow.old"));
        benchmark::DoNotOptimize(name);
    }
}
void BaselineLstat(benchmark::State& state) {
    const fs::path path = fixtures.exactCaseDrive / "WINDOWS" / "logow.old";
    for (auto _ : state) {
        struct stat st;
        benchmark::DoNotOptimize(::lstat(path.c_str(), &st));
    }
}

// --- copying ---------------------------------------------------------------

void OursCopy(benchmark::State& state) {
    const DriveFileSystem files = FilesOn(fixtures.copyDrive, fixtures.copyDrive);
    for (auto _ : state) {
        files.CopyFile(QStringLiteral("c:\\big.bin"), QStringLiteral("c:\\ours.bin"));
    }
}
void BaselineCopy(benchmark::State& state) {
    const fs::path from = fixtures.copyDrive / "big.bin";
    const fs::path to = fixtures.copyDrive / "baseline.bin";
    for (auto _ : state) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        while (::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0) > 0) {
        }
        ::fsync(out);
        ::close(out);
        ::close(in);
    }
}

// --- start-up --------------------------------------------------------------

// Runs a program and times it until it writes its first byte.
void TimeUntilFirstPaint(benchmark::State& state, const char* program) {
    const std::string path = std::string(KORVANE_BENCH_DIR) + "/" + program;
    for (auto _ : state) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the program");
            return;
        }
        ::close(pipeFds[1]);
        char painted = 0;
        const bool ok = ::read(pipeFds[0], &painted, 1) == 1;
        const auto end = std::chrono::steady_clock::now();
        ::close(pipeFds[0]);
        ::waitpid(child, nullptr, 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!ok) {
            state.SkipWithError("the program painted nothing");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
void OursStartup(benchmark::State& state) {
    TimeUntilFirstPaint(state, "startup_korvane");
}
void BaselineStartup(benchmark::State& state) {
    TimeUntilFirstPaint(state, "startup_baseline");
}

// --- memory ----------------------------------------------------------------

double BytesPerListedFile() {
    const DriveFileSystem files = FilesOn(fixtures.bigDirectory.parent_path(), "/");
    const std::size_t before = mallinfo2().uordblks;
    auto list = std::make_unique<FileList>(files);
    list->setPattern(QStringLiteral("*"));
    list->setFileName(QStringLiteral("c:\\big"));
    const std::size_t after = mallinfo2().uordblks;
    return double(after - before) / double(list->names().size());
}

// --- report ----------------------------------------------------------------

class Collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            seconds[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::string Shown(double seconds) {
    char text[32];
    if (seconds >= 1e-3) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fixtures = MakeBenchFixtures(fs::path(KORVANE_BENCH_DIR) / "fixtures");
    // The start-up programs open on the demo drive, as scripts/demo does.
    ::chdir(KORVANE_DEMO_DIR);
    qputenv("KORVANE_DRIVES", KORVANE_DEMO_DIR "/drives");
    QApplication app(argc, argv);

    struct Row {
        const char* name;
        const char* ours;
        const char* baseline;
        double goal;
    };
    const Row rows[] = {
        {"list files, pattern \"*.bmp\"", "OursListBitmaps", "BaselineListBitmaps", 1.5},
        {"list files, pattern \"*\"", "OursListAllIntoTheList", "BaselineListAll", 2.0},
        {"one keystroke in Text1", "OursKeystroke", "BaselineListBitmaps", 1.5},
        {"LookUpName, stored in other case", "OursLookUpOtherCase", "BaselineReaddirScan", 1.5},
        {"LookUpName, stored in that case", "OursLookUpExactCase", "BaselineLstat", 3.0},
        {"CopyFile of 64 MiB", "OursCopy", "BaselineCopy", 1.2},
        {"start-up to the first painted frame", "OursStartup", "BaselineStartup", 1.3},
        {"list 2,000 files in a FAT image", "OursListImage", "BaselineMdir", 1.3},
        {"replace a 128 KiB file in a FAT image", "OursReplaceInImage", "BaselineReplaceScript",
         1.3},
    };
    benchmark::RegisterBenchmark("OursListBitmaps", OursListBitmaps)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BaselineListBitmaps", BaselineListBitmaps)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OursListAllIntoTheList", OursListAllIntoTheList)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BaselineListAll", BaselineListAll)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OursKeystroke", OursKeystroke)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("OursLookUpOtherCase", OursLookUpOtherCase)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BaselineReaddirScan", BaselineReaddirScan)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("OursLookUpExactCase", OursLookUpExactCase)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BaselineLstat", BaselineLstat)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("OursCopy", OursCopy)->Unit(benchmark::kMillisecond)->MinTime(2);
    benchmark::RegisterBenchmark("BaselineCopy", BaselineCopy)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark("OursStartup", OursStartup)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BaselineStartup", BaselineStartup)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);

    RegisterImageBenchmarks(fs::path(KORVANE_BENCH_DIR) / "fixtures");

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    int met = 0;
    int goals = 0;
    std::printf("\n");
    for (const Row& row : rows) {
        const double ours = collector.seconds[row.ours];
        const double baseline = collector.seconds[row.baseline];
        const double ratio = baseline > 0 ? ours / baseline : 0;
        const bool ok = ours > 0 && baseline > 0 && ratio <= row.goal;
        ++goals;
        met += ok;
        std::printf("%s: ours %s baseline %s ratio %.2f (goal <= %.1f) %s\n", row.name,
                    Shown(ours).c_str(), Shown(baseline).c_str(), ratio, row.goal,
                    ok ? "met" : "missed");
    }
    const double bytes = BytesPerListedFile();
    ++goals;
    met += bytes <= 150;
    std::printf("memory for a listed directory: ours %.0f bytes a file baseline none ratio none "
                "(goal <= 150 bytes a file) %s\n",
                bytes, bytes <= 150 ? "met" : "missed");
    std::printf("%d of %d goals met\n", met, goals);
    return 0;
}
