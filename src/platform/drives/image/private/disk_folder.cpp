/*
 * Ties an open disk to the folder that holds it, and looks up names beside it through the folder's
 * descriptor. OpenDiskFolder comes first: its descriptor is what OpenBeside opens names against,
 * and the device and inode in its `st` are what InDiskFolder compares. InDiskFolder judges only
 * the folder part of a name, so whether the file exists shows when it is opened.
 */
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
    // `error` is tested first, since without a canonical path the folder was never opened. `real`
    // has its links resolved, so a link found at that name now is a replacement and must not be
    // followed.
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

std::string LeafOf(const std::string& name) {
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name;
    // "/vm/" gives "".
    return name.substr(name.rfind('/') + 1);
}

bool InDiskFolder(const DiskFolder& folder, const std::string& name) {
    const std::string leaf = LeafOf(name);
    // c_str() would end at a NUL, so the lookup would see a shorter name than the one recorded.
    if (name.find('\0') != std::string::npos || leaf.empty() || leaf == "." || leaf == "..") {
        return false;
    }
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    // "/base.raw" has its slash at 0, where substr would give "", which fstatat refuses;
    // "/vm/base.raw" gives "/vm".
    const std::string part = slash == 0 ? std::string("/") : name.substr(0, slash);
    struct stat st;
    return ::fstatat(folder.fd.get(), part.c_str(), &st, 0) == 0 && SameFile(st, folder.st);
}

bool EndsWithFolded(std::string_view name, std::string_view suffix) {
    // Strictly longer: a file named just ".vbox" does not match.
    return name.size() > suffix.size() &&
           QString::fromUtf8(name.substr(name.size() - suffix.size()))
                   .compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

FileBeside OpenBeside(int folderFd, const std::string& name, int access) {
    FileBeside file;
    file.fd.reset(RetryOnInterrupt([&] {
        return ::openat(folderFd, name.c_str(),
                        access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }));
    struct stat st;
    if (!file.fd.valid() || ::fstat(file.fd.get(), &st) != 0) {
        // Saved before the reset, whose close may change errno.
        file.error = errno;
        file.fd.reset(-1);
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.type = st.st_mode & S_IFMT;
        file.fd.reset(-1);
        return file;
    }
    const int status = ::fcntl(file.fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        file.error = errno;
        file.fd.reset(-1);
    }
    return file;
}
