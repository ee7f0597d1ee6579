#pragma once

#include "host/file_descriptor.h"

#include <string>
#include <sys/types.h>

// Opening paths below a drive's root, never above it. `relative` is host
// bytes, components joined by "/", with no leading "/"; "" is the root
// itself. A symbolic link met on the way is followed while it stays below
// the root; one that is absolute, or climbs above the root with "..", fails
// with EXDEV. Every function returns a descriptor, or -1 with errno set.

// With O_NOFOLLOW in `flags` a link in the last component is not followed
// (it then fails with ELOOP, as open does). Uses openat2(RESOLVE_BENEATH)
// where the kernel has it, else OpenBeneathByWalk.
[[nodiscard]] int OpenBeneath(int rootFd, const std::string& relative, int flags, mode_t mode = 0);

// The same, one component at a time with O_NOFOLLOW, reading each link and
// following it by hand: for kernels without openat2.
[[nodiscard]] int OpenBeneathByWalk(int rootFd, const std::string& relative, int flags,
                                    mode_t mode = 0);

// Where a path really is: the folder that holds its last component once
// every link on the way, the last one included, has been followed below the
// root, and that component's name. The name may not exist (a link that
// points at a file still to be made). The folder is opened O_RDONLY |
// O_DIRECTORY; an invalid one, with errno set, where the path cannot be
// followed.
struct Located {
    FileDescriptor folder;
    std::string name;
};
[[nodiscard]] Located LocateBeneath(int rootFd, const std::string& relative);
