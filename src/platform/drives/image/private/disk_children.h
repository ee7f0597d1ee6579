#pragma once

#include "disk_format.h"

#include <QString>

#include <filesystem>
#include <vector>

// Raises PlatformError (EBUSY) naming the child where the disk `files[0]`
// (the map's file `disk`, of `format`; a VMDK's extents follow it) is the
// parent of another disk that Korvane can see, which keeps only its changes
// to it and which a write would break: a VMware snapshot in its folder whose
// parentFileNameHint names it, a VirtualBox machine's `.vbox` in its folder
// that lists it with children, or, for a VDI, a differencing VDI in its
// folder whose parent UUID is this disk's. A qcow2 backed by it is
// RequireNoDependents' to see.
void RequireNoChildDisks(const std::vector<int>& files, const std::filesystem::path& disk,
                         DiskFormat format, const QString& shown);
