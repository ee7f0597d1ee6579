#include "image_in_use.h"

#include "host/directory_scan.h"
#include "host/file_descriptor.h"
#include "host/kernel_file.h"
#include "host/mount_table.h"
#include "host/same_file.h"
#include "platform_error.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Whether `path`, links followed, is the image's file.
bool IsTheImage(const std::string& path, const struct stat& image) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && SameFile(st, image);
}

// The first line of a small file of the kernel's (/sys, /proc), or "".
std::string FirstLine(const std::string& path) {
    const std::string text = KernelFileText(path, 4096);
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

// Whether the process `pid` is one of this one's views: a daemon that has
// the image open for Korvane's own operation (another thread's read).
bool IsOwnView(const std::string& pid) {
    // "pid (comm) state ppid ...": comm, the program's name cut to 15
    // bytes, may hold spaces and parentheses.
    const std::string stat = KernelFileText("/proc/" + pid + "/stat", 4096);
    const std::size_t open = stat.find(" (");
    const std::size_t close = stat.rfind(')');
    long parent = 0;
    return open != std::string::npos && close != std::string::npos &&
           stat.compare(open + 2, close - open - 2, "qemu-storage-da") == 0 &&
           std::sscanf(stat.c_str() + close + 1, " %*c %ld", &parent) == 1 &&
           parent == long(::getpid());
}

// The first process, this one and its views left out where `skipOwn`,
// whose folder /proc/PID/`folder` (its descriptors: "fd", "fdinfo")
// `matches`, given its pid, that folder's path and open descriptor; its pid, or ""
// where none does. Only the processes that can be seen can be asked; a
// process that goes meanwhile holds nothing.
std::string
FirstProcessWhose(const char* folder, bool skipOwn,
                  const std::function<bool(const std::string&, const std::string&, int)>& matches) {
    const FileDescriptor proc = OpenFolder("/proc");
    std::string found;
    if (!proc.valid()) {
        return found;
    }
    const std::string self = std::to_string(::getpid());
    [[maybe_unused]] const int unread =
        ScanDirectory(proc.get(), [&](std::string_view name, unsigned char) {
            const std::string pid(name);
            if (!found.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
                (skipOwn && pid == self)) {
                return;
            }
            const std::string path = "/proc/" + pid + "/" + folder;
            const FileDescriptor dir = OpenFolder(path.c_str());
            // Whether it is a view of Korvane's is asked last: only of the
            // few that match.
            if (dir.valid() && matches(pid, path, dir.get()) && !(skipOwn && IsOwnView(pid))) {
                found = pid;
            }
        });
    return found;
}

// A program as a message names it: "qemu-system-i386, process 1234".
std::string ProgramOf(const std::string& pid) {
    const std::string name = FirstLine("/proc/" + pid + "/comm");
    return name.empty() ? "process " + pid : name + ", process " + pid;
}

// What one process's descriptor is, from the file it leads to: statx with
// AT_STATX_DONT_SYNC takes what the kernel has cached, so a descriptor on a
// stalled FUSE mount or a network file system cannot hang the look.
struct OpenFile {
    bool isImage = false;
    bool isFuse = false; // /dev/fuse, which only a FUSE server holds open
};
OpenFile WhatIsOpen(int fdFolder, std::string_view fd, const struct stat& image) {
    struct statx st;
    const std::string name(fd);
    if (::statx(fdFolder, name.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) != 0) {
        return {}; // closed meanwhile
    }
    const bool isFuse = S_ISCHR(st.stx_mode) && st.stx_rdev_major == 10 && st.stx_rdev_minor == 229;
    return {makedev(st.stx_dev_major, st.stx_dev_minor) == image.st_dev &&
                st.stx_ino == image.st_ino,
            isFuse};
}

// Who, other than Korvane and its own views, has the image open: a FUSE
// server of it (a process with both the image and /dev/fuse among its
// descriptors: mount tables name such mounts after the server, "fusefat",
// not the image), else, where `anyOpener`, the first process that has it
// open (ProgramOf). One look at each descriptor of each process, since that
// is most of what the check costs. Only the processes that we may look into
// are seen, which are the user's own.
struct Holder {
    QString fuseServer;
    QString opener;
};
Holder HolderOf(const struct stat& image, bool anyOpener) {
    std::string opener;
    const std::string server =
        FirstProcessWhose("fd", true, [&](const std::string& pid, const std::string&, int dir) {
            bool hasFuse = false;
            bool hasImage = false;
            [[maybe_unused]] const int gone =
                ScanDirectory(dir, [&](std::string_view fd, unsigned char) {
                    const OpenFile file = WhatIsOpen(dir, fd, image);
                    hasFuse = hasFuse || file.isFuse;
                    hasImage = hasImage || file.isImage;
                });
            // The first opener is kept while the scan looks on for a FUSE
            // server, whose message says more.
            if (hasImage && !hasFuse && anyOpener && opener.empty() && !IsOwnView(pid)) {
                opener = pid;
            }
            return hasImage && hasFuse;
        });
    Holder holder;
    if (!server.empty()) {
        holder.fuseServer = QString::fromStdString(FirstLine("/proc/" + server + "/comm") +
                                                   " (process " + server + ")");
    } else if (!opener.empty()) {
        holder.opener = QString::fromStdString(ProgramOf(opener));
    }
    return holder;
}

// Whether a "lock:" line of fdinfo is a lock of one of `kinds` on the file
// `id` (major:minor:inode, as the kernel writes it). Such a line reads
// "lock:\t1: OFDLCK ADVISORY  WRITE -1 fd:01:1234 0 EOF"; one that waits
// for a lock ("1: ->") holds none.
bool HoldsLockOn(const std::string& line, const std::string& id,
                 std::initializer_list<std::string_view> kinds) {
    std::istringstream words(line);
    std::string label, number, kind, mode, access, pid, file;
    words >> label >> number >> kind >> mode >> access >> pid >> file;
    if (label != "lock:" || kind == "->" || file != id) {
        return false;
    }
    for (std::string_view wanted : kinds) {
        if (kind == wanted) {
            return true;
        }
    }
    return false;
}

// The program that holds a lock of one of `kinds` on the image (ProgramOf),
// or "" where none can be seen. /proc/locks shows an OFD lock without its
// owner (pid -1), but the kernel lists each lock in the fdinfo of the
// descriptor that holds it, so the processes' descriptors are looked at.
// Only the processes that we may look into are seen, which are the user's
// own.
QString LockHolderOf(const struct stat& image, std::initializer_list<std::string_view> kinds) {
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(image.st_dev), minor(image.st_dev),
                  static_cast<unsigned long long>(image.st_ino));
    const std::string pid = FirstProcessWhose(
        "fdinfo", false, [&](const std::string&, const std::string& infos, int dir) {
            bool holds = false;
            [[maybe_unused]] const int gone =
                ScanDirectory(dir, [&](std::string_view fd, unsigned char) {
                    std::istringstream lines(holds ? std::string()
                                                   : KernelFileText(infos + "/" + std::string(fd)));
                    for (std::string line; !holds && std::getline(lines, line);) {
                        holds = HoldsLockOn(line, id, kinds);
                    }
                });
            return holds;
        });
    return pid.empty() ? QString() : QString::fromStdString(ProgramOf(pid));
}

} // namespace

QString ImageInUseBesidesProcesses(int fd, const QString& shownImage,
                                   const std::filesystem::path& mountTable) {
    struct stat image;
    if (::fstat(fd, &image) != 0) {
        return {};
    }
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        QString who = LockHolderOf(image, {"POSIX", "OFDLCK"});
        if (who.isEmpty() && probe.l_pid > 0) {
            // A POSIX lock's owner is told even where its descriptors are
            // not ours to read, and any process's name may be read.
            who = QString::fromStdString(ProgramOf(std::to_string(probe.l_pid)));
        }
        return QStringLiteral("The disk image %1 is in use: another program %2holds a lock on "
                              "it, as an emulator or virtual machine that runs it does. Close "
                              "that program first.")
            .arg(shownImage, who.isEmpty() ? QStringLiteral("(one Korvane cannot see: it may be "
                                                            "another user's) ")
                                           : QStringLiteral("(%1) ").arg(who));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        const QString who = LockHolderOf(image, {"FLOCK"});
        return QStringLiteral("The disk image %1 is in use: another program %2holds it locked "
                              "(flock). Close that program first.")
            .arg(shownImage, who.isEmpty() ? QStringLiteral("(one Korvane cannot see: it may be "
                                                            "another user's) ")
                                           : QStringLiteral("(%1) ").arg(who));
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
    return {};
}

QString ImageHeldByProcess(int fd, const QString& shownImage, bool anyOpener) {
    struct stat image;
    if (::fstat(fd, &image) != 0) {
        return {};
    }
    const Holder holder = HolderOf(image, anyOpener);
    if (!holder.fuseServer.isEmpty()) {
        return QStringLiteral("The disk image %1 is in use: it is mounted through FUSE by %2. "
                              "Unmount it first.")
            .arg(shownImage, holder.fuseServer);
    }
    if (!holder.opener.isEmpty()) {
        return QStringLiteral("The disk image %1 is in use: another program (%2) has it "
                              "open, as a virtual machine that runs it does. Close that "
                              "program first.")
            .arg(shownImage, holder.opener);
    }
    return {};
}

QString ImageInUse(int fd, const QString& shownImage, bool anyOpener,
                   const std::filesystem::path& mountTable) {
    const QString why = ImageInUseBesidesProcesses(fd, shownImage, mountTable);
    return why.isEmpty() ? ImageHeldByProcess(fd, shownImage, anyOpener) : why;
}

bool LockImage(int fd) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // The two kinds of lock do not see each other, and programs take either;
    // both go with the descriptor.
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}
