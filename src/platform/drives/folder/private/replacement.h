#pragma once

#include "drive.h"

#include <functional>

// Replaces the destination below the drive's root open at `rootFd` with the
// bytes of `source`, as Drive::replace promises: the bytes go to a temporary
// file beside it, which is flushed and takes its place in one rename.
// `vetFolder` is given the folder that will hold the file, once found and
// before anything is written there or any leftover removed; it raises
// PlatformError to refuse the copy.
void ReplaceBeneath(int rootFd, const ResolvedPath& destination, const OpenedFile& source,
                    const QString& shownSource, const std::function<void(int)>& vetFolder);
