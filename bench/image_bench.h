#pragma once

#include "interleaved.h"

#include <filesystem>

// The disk-image rows: Korvane's listing of a 2,000-file folder and its
// replacement of a 128 KiB file inside a FAT image, against plain mtools
// doing the same work (mdir; a script of the same crash-safe mtools steps).
Pair ImageListing(const std::filesystem::path& fixturesRoot, int repetitions);
Pair ImageReplacement(const std::filesystem::path& fixturesRoot, int repetitions);
