#include "image_in_use.h"

#include "host/directory_scan.h"
#include "host/file_descriptor.h"
#include "host/mount_table.h"
#include "host/same_file.h"
#include "platform_error.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether `path`, links followed, is the image's file.
bool IsTheImage(const std::string& path, const struct stat& image) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && SameFile(st, image);
}

// The first line of a small file of the kernel's (/sys, /proc), or "".
std::string FirstLine(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text(4096, '\0');
    const ssize_t got =
        fd.valid() ? RetryOnInterrupt([&] { return ::read(fd.get(), text.data(), text.size()); })
                   : -1;
    text.resize(got > 0 ? std::size_t(got) : 0);
    return text.substr(0, text.find('\n'));
}

FileDescriptor OpenFolder(const char* path) {
    return FileDescriptor(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

QString LoopDeviceOver(const struct stat& image) {
    const FileDescriptor block = OpenFolder("/sys/block");
    QString found;
    if (!block.valid()) {
        return found;
    }
    // Where /sys lists no loop device, none can hold the image.
    [[maybe_unused]] const int unread =
        ScanDirectory(block.get(), [&](std::string_view name, unsigned char) {
            if (found.isEmpty() && name.substr(0, 4) == "loop" &&
                IsTheImage(FirstLine("/sys/block/" + std::string(name) + "/loop/backing_file"),
                           image)) {
                found = QStringLiteral("/dev/") +
                        QString::fromUtf8(name.data(), qsizetype(name.size()));
            }
        });
    return found;
}

// Why the image counts as mounted, or "" when no mount in the table is of it.
QString MountReason(const struct stat& image, const QString& shownImage,
                    const std::filesystem::path& mountTable) {
    std::vector<MountEntry> mounts;
    try {
        mounts = ReadMountTable(mountTable);
    } catch (const PlatformError& error) {
        // An unread table cannot show the image free, and writing an image
        // that the kernel has mounted damages it (its cache overwrites what
        // mtools wrote). So it counts as in use, and the user hears why.
        return QStringLiteral("The disk image %1 may be in use: Korvane cannot tell whether it is "
                              "mounted. %2")
            .arg(shownImage, error.description());
    }
    for (const MountEntry& entry : mounts) {
        if (!entry.source.empty() && entry.source[0] == '/' && IsTheImage(entry.source, image)) {
            return QStringLiteral("The disk image %1 is in use: it is mounted on %2. Unmount it "
                                  "first.")
                .arg(shownImage,
                     QString::fromStdString(entry.mountPoint + " (" + entry.fsType + ")"));
        }
    }
    return {};
}

// A FUSE server that has the image open: a process with both the image and
// /dev/fuse among its descriptors. Mount tables name such mounts after the
// server ("fusefat"), not the image, so the servers are looked at instead.
// Only the processes that we may look into are seen, which are the user's own.
QString FuseServerOf(const struct stat& image) {
    const FileDescriptor proc = OpenFolder("/proc");
    QString found;
    if (!proc.valid()) {
        return found;
    }
    const std::string self = std::to_string(::getpid());
    // Only the processes that can be seen can be asked; a process that goes
    // meanwhile holds nothing.
    [[maybe_unused]] const int unread =
        ScanDirectory(proc.get(), [&](std::string_view name, unsigned char) {
            const std::string pid(name);
            if (!found.isEmpty() || pid.find_first_not_of("0123456789") != std::string::npos ||
                pid == self) {
                return;
            }
            const std::string fds = "/proc/" + pid + "/fd";
            const FileDescriptor dir = OpenFolder(fds.c_str());
            if (!dir.valid()) {
                return;
            }
            bool hasImage = false, hasFuse = false;
            [[maybe_unused]] const int gone =
                ScanDirectory(dir.get(), [&](std::string_view fd, unsigned char) {
                    char target[64] = {};
                    const std::string link = fds + "/" + std::string(fd);
                    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                    if (n > 0 && std::string_view(target, std::size_t(n)) == "/dev/fuse") {
                        hasFuse = true;
                    } else if (!hasImage && n > 0 && target[0] == '/') {
                        hasImage = IsTheImage(link, image);
                    }
                });
            if (hasImage && hasFuse) {
                found = QString::fromStdString(FirstLine("/proc/" + pid + "/comm") + " (process " +
                                               pid + ")");
            }
        });
    return found;
}

} // namespace

QString ImageInUse(int fd, const QString& shownImage, const std::filesystem::path& mountTable) {
    struct stat image;
    if (::fstat(fd, &image) != 0) {
        return {};
    }
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        const QString who =
            probe.l_pid > 0 ? QStringLiteral(" (process %1)").arg(probe.l_pid) : QString();
        return QStringLiteral("The disk image %1 is in use: another program%2 holds a lock on "
                              "it, as an emulator or virtual machine that runs it does. Close "
                              "that program first.")
            .arg(shownImage, who);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return QStringLiteral("The disk image %1 is in use: another program holds it locked "
                              "(flock). Close that program first.")
            .arg(shownImage);
    }
    ::flock(fd, LOCK_UN);
    if (const QString loop = LoopDeviceOver(image); !loop.isEmpty()) {
        return QStringLiteral("The disk image %1 is in use: it is attached to the loop device "
                              "%2. Unmount it and detach the loop device first (losetup -d %2).")
            .arg(shownImage, loop);
    }
    if (const QString mounted = MountReason(image, shownImage, mountTable); !mounted.isEmpty()) {
        return mounted;
    }
    if (const QString server = FuseServerOf(image); !server.isEmpty()) {
        return QStringLiteral("The disk image %1 is in use: it is mounted through FUSE by %2. "
                              "Unmount it first.")
            .arg(shownImage, server);
    }
    return {};
}

bool LockImage(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The two kinds of lock do not see each other, and programs take either;
    // both go with the descriptor.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}
