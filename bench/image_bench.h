#pragma once

#include <filesystem>

// The disk-image rows: Korvane's listing and replacement inside a FAT image
// against plain mtools doing the same work.
void RegisterImageBenchmarks(const std::filesystem::path& fixturesRoot);
