#pragma once

#include "drive.h"

// Replaces the destination below the drive's root open at `rootFd` with the
// bytes of `source`, as Drive::replace promises: the bytes go to a temporary
// file beside it, which is flushed and takes its place in one rename.
void ReplaceBeneath(int rootFd, const ResolvedPath& destination, const OpenedFile& source,
                    const QString& shownSource);
