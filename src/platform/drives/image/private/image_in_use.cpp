#include "image_in_use.h"

#include "platform_error.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameFile(const std::string& path, const struct stat& image) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_dev == image.st_dev && st.st_ino == image.st_ino;
}

QString LoopDeviceOver(const struct stat& image) {
    DIR* block = ::opendir("/sys/block");
    if (!block) {
        return {};
    }
    QString found;
    while (dirent* entry = ::readdir(block)) {
        const std::string name = entry->d_name;
        if (name.rfind("loop", 0) != 0) {
            continue;
        }
        std::ifstream in("/sys/block/" + name + "/loop/backing_file");
        std::string backing;
        if (std::getline(in, backing) && SameFile(backing, image)) {
            found = QString::fromStdString("/dev/" + name);
            break;
        }
    }
    ::closedir(block);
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
        if (!entry.source.empty() && entry.source[0] == '/' && SameFile(entry.source, image)) {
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
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return {};
    }
    QString found;
    const std::string self = std::to_string(::getpid());
    while (found.isEmpty()) {
        const dirent* entry = ::readdir(proc);
        if (!entry) {
            break;
        }
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) {
            continue;
        }
        bool hasImage = false, hasFuse = false;
        while (const dirent* fd = ::readdir(dir)) {
            if (fd->d_name[0] == '.') {
                continue;
            }
            char target[64] = {};
            const std::string link = fds + "/" + fd->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, std::size_t(n)) == "/dev/fuse") {
                hasFuse = true;
            } else if (!hasImage && n > 0 && target[0] == '/') {
                hasImage = SameFile(link, image);
            }
        }
        ::closedir(dir);
        if (hasImage && hasFuse) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            std::getline(comm, name);
            found = QString::fromStdString(name + " (process " + pid + ")");
        }
    }
    ::closedir(proc);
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
