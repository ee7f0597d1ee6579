/*
 * Reads the hidden and system marks of a file on a kernel-mounted FAT file system;
 * IsHiddenOrSystem takes the reader as a parameter.
 */
#include "fat_attributes.h"

#include <linux/magic.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

std::optional<std::uint32_t> KernelFatAttributes(int fd) {
    std::uint32_t attributes = 0;
    if (!HasFatMarks(fd) || ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) != 0) {
        return std::nullopt;
    }
    return attributes;
}

bool IsHiddenOrSystem(int fd, const FatAttributeCall& call) {
    const std::optional<std::uint32_t> attributes = call(fd);
    // An unreadable byte counts as unmarked; 0x21 masked with 0x02 and 0x04 gives 0.
    return attributes && (*attributes & (ATTR_HIDDEN | ATTR_SYS)) != 0;
}

bool HasFatMarks(int folderFd) {
    struct statfs fs;
    return ::fstatfs(folderFd, &fs) == 0 && fs.f_type == MSDOS_SUPER_MAGIC;
}
