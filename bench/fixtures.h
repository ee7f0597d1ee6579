#pragma once

#include <filesystem>

// The benchmark's folders, made once under `root` and reused by later runs.
struct BenchFixtures {
    std::filesystem::path root;
    std::filesystem::path bigDirectory;   // 100,000 files, 1,000 of them bitmaps
    std::filesystem::path otherCaseDrive; // drive C with windows/LOGOW.OLD among 20,000
    std::filesystem::path exactCaseDrive; // drive C with WINDOWS/logow.old among 20,000
    std::filesystem::path copyDrive;      // drive C with a 64 MiB file
    std::filesystem::path mapFor(const std::filesystem::path& drive) const;
};

BenchFixtures MakeBenchFixtures(const std::filesystem::path& root);
