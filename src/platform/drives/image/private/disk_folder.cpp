#include "disk_folder.h"

#include "host/same_file.h"
#include "platform_error.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>

DiskFolder OpenDiskFolder(int diskFd, const std::filesystem::path& disk, const QString& shown) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(disk, error);
    DiskFolder folder;
    if (!error) {
        folder.path = real.parent_path().native();
        // A path alone: a folder that may be searched but not listed still
        // holds files that can be opened by their names.
        folder.fd.reset(::open(folder.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.fd.valid() || ::fstat(folder.fd.get(), &folder.st) != 0) {
            throw SystemError(errno, QStringLiteral("Cannot open the folder of the disk image"),
                              shown);
        }
    }
    struct stat named, opened;
    if (error ||
        ::fstatat(folder.fd.get(), real.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(diskFd, &opened) != 0 || !SameFile(named, opened)) {
        throw PlatformError(EIO, QStringLiteral("Korvane cannot find the folder of the disk image "
                                                "%1: the file was moved or replaced while it was "
                                                "opened.")
                                     .arg(PathForMessage(shown)));
    }
    return folder;
}
