#pragma once

#include "interleaved.h"

#include <filesystem>

// The rows of a virtual machine's disk: Korvane on a FAT disk inside a
// qcow2, against qemu-storage-daemon started and stopped by hand around
// plain mtools doing the same work through the same export. Korvane's own
// checks of the disk (qemu-img's look at what it names, the in-use and
// dependents' looks, a write's qemu-img check) run at every operation and
// count in its time.
Pair Qcow2Listing(const std::filesystem::path& fixturesRoot, int repetitions);
Pair Qcow2Install(const std::filesystem::path& fixturesRoot, int repetitions);
// The daemon alone: started, its view mounted, stopped.
Timings DaemonStartAndStop(const std::filesystem::path& fixturesRoot, int repetitions);
