#pragma once

#include <filesystem>
#include <functional>
#include <vector>

// The benchmark's folders, made once under `root` and reused by later runs.
struct BenchFixtures {
    std::filesystem::path root; // drive C of every listing row
    // Folders of 1,000, 10,000, 100,000 and 1,000,000 files, one in a
    // hundred a bitmap (".bmp", ".BMP" or ".Bmp"), named "files-<count>".
    std::vector<int> fileCounts;
    // Folders of 1,000, 10,000 and 100,000 subfolders, "dirs-<count>".
    std::vector<int> folderCounts;
    std::filesystem::path otherCaseDrive; // drive C with windows/LOGOW.OLD among 20,000
    std::filesystem::path exactCaseDrive; // drive C with WINDOWS/logow.old among 20,000
    std::filesystem::path copyDrive;      // drive C with a 64 MiB file

    std::filesystem::path files(int count) const;
    std::filesystem::path folders(int count) const;
    std::filesystem::path mapFor(const std::filesystem::path& drive) const;
};

// Makes only what the groups of rows that `wanted` takes use (the names that
// KORVANE_BENCH_ROWS gives), so that a run of the look-up rows does not wait
// for a million files.
BenchFixtures MakeBenchFixtures(const std::filesystem::path& root,
                                const std::function<bool(const char*)>& wanted);

// The folder of the same names, 10,000,000 of them, at the root of an ext4
// file system of its own in a sparse loop file under `root`: made once,
// mounted again where it is not. The mount point (the drive's root), or ""
// where it cannot be made.
std::filesystem::path MakeLargeFixture(const std::filesystem::path& root);
inline constexpr int kLargeCount = 10000000;
