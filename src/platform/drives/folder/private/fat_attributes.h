#pragma once

#include <cstdint>
#include <functional>
#include <optional>

// FAT's own marks. The kernel's vfat and msdos drivers tell a file's
// attribute byte (FAT_IOCTL_GET_ATTRIBUTES); a file marked hidden or system
// is no ordinary file, as the old machine sees it. Other file systems and
// FUSE drivers tell nothing, and there the dot-file rule alone holds.

// The call that reads the attribute byte of the file open at `fd`, or
// nothing where it cannot be read. A seam, so that the decision can be tested
// on a machine without vfat.
using FatAttributeCall = std::function<std::optional<std::uint32_t>(int fd)>;

// The kernel's answer: only on a file system that the kernel mounts as FAT.
[[nodiscard]] std::optional<std::uint32_t> KernelFatAttributes(int fd);

// Whether the file open at `fd` is marked hidden or system.
[[nodiscard]] bool IsHiddenOrSystem(int fd, const FatAttributeCall& call = KernelFatAttributes);

// Whether a folder's file system is one whose marks are read (vfat, msdos).
[[nodiscard]] bool HasFatMarks(int folderFd);
