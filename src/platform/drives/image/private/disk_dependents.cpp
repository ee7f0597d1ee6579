// Which other files stop a write to a disk: the disks that lean on it.

#include "disk_chain.h"

#include "disk_folder.h"
#include "host/directory_scan.h"
#include "host/same_file.h"
#include "names/host_name.h"
#include "platform_error.h"
#include "qemu_img_info.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool MaybeRegular(unsigned char type) {
    return type == DT_REG || type == DT_UNKNOWN;
}

// A saved state of a VirtualBox machine in the folder's "Snapshots", or "".
std::string SavedState(int folderFd) {
    const FileDescriptor snapshots(
        ::openat(folderFd, "Snapshots", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    std::string found;
    if (snapshots.valid()) {
        // A folder that cannot be read shows no saved state, as one that is
        // not there: VirtualBox could not have written one into it either.
        [[maybe_unused]] const int unread =
            ScanDirectory(snapshots.get(), [&](std::string_view name, unsigned char type) {
                if (found.empty() && type != DT_DIR && EndsWithFolded(name, ".sav")) {
                    found = name;
                }
            });
    }
    return found;
}

// Whether the backing name a qcow2 in the folder records is the disk: the
// name looked up as QEMU would, relative to the folder, links followed, so
// that every way of naming the disk counts.
bool NamesTheDisk(int folderFd, std::string name, const struct stat& disk) {
    if (name.starts_with("file:")) {
        name.erase(0, 5);
    }
    struct stat st;
    return !name.empty() && name.find('\0') == std::string::npos &&
           ::fstatat(folderFd, name.c_str(), &st, 0) == 0 && SameFile(st, disk);
}

} // namespace

void RequireNoDependents(int fd, const std::filesystem::path& disk, const QString& shown) {
    const DiskFolder folder = OpenDiskFolder(fd, disk, shown);
    struct stat self;
    if (::fstat(fd, &self) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shown);
    }
    std::vector<std::string> files;
    bool machine = false;
    const int unread =
        ScanDirectory(folder.fd.get(), [&](std::string_view name, unsigned char type) {
            if (MaybeRegular(type)) {
                files.emplace_back(name);
            }
        });
    if (unread != 0) {
        throw SystemError(unread, QStringLiteral("Cannot look for other disks in the folder of"),
                          TextFromHostPath(folder.path));
    }
    auto inFolder = [&](const std::string& name) {
        return TextFromHostPath(folder.path + "/" + name);
    };
    std::vector<std::string> qcow2s;
    for (const std::string& name : files) {
        const FileDescriptor file = OpenBeside(folder.fd.get(), name, O_RDONLY).fd;
        struct stat st;
        if (!file.valid() || ::fstat(file.get(), &st) != 0 || SameFile(st, self)) {
            continue;
        }
        if (EndsWithFolded(name, ".vbox")) {
            machine = true;
            continue;
        }
        char signature[4] = {};
        if (RetryOnInterrupt([&] { return ::pread(file.get(), signature, 4, 0); }) == 4 &&
            std::memcmp(signature, "QFI\xfb", 4) == 0) {
            qcow2s.push_back(name);
        }
    }
    if (machine) {
        if (const std::string saved = SavedState(folder.fd.get()); !saved.empty()) {
            throw PlatformError(
                EBUSY,
                QStringLiteral("The disk image %1 belongs to a VirtualBox machine that is "
                               "saved, not shut down: %2 holds its memory, in which the "
                               "guest keeps what it read of the disk. Start the machine "
                               "and shut it down, or discard its saved state, first.")
                    .arg(PathForMessage(shown), PathForMessage(inFolder("Snapshots/" + saved))));
        }
    }
    for (const std::string& name : qcow2s) {
        const FileDescriptor file = OpenBeside(folder.fd.get(), name, O_RDONLY).fd;
        if (!file.valid()) {
            continue; // gone since the folder was read
        }
        const QString child = inFolder(name);
        RequireQemuImg(child, QStringLiteral("qcow2"));
        const QemuImgInfo info = DescribeWithQemuImg(file.get(), "qcow2", child);
        if (!info.description) {
            // Its backing file cannot be told, and writing its base would
            // break it beyond what its own damage does.
            throw PlatformError(
                EIO, QStringLiteral("Korvane cannot tell whether %1, beside the "
                                    "disk image %2, is backed by it: %3")
                         .arg(PathForMessage(child), PathForMessage(shown), info.failure));
        }
        if (const std::optional<std::string> backing = BackingNameOf(*info.description);
            backing && NamesTheDisk(folder.fd.get(), *backing, self)) {
            throw PlatformError(EBUSY, QStringLiteral("The disk image %1 is the backing file of "
                                                      "%2: writing it would break that disk, "
                                                      "which keeps only its changes to it.")
                                           .arg(PathForMessage(shown), PathForMessage(child)));
        }
    }
}
