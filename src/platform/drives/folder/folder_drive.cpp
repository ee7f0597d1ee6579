#include "folder/folder_drive.h"

#include "beneath.h"
#include "fat_attributes.h"
#include "fuse_fat.h"
#include "host/directory_scan.h"
#include "host/mount_table.h"
#include "names/host_name.h"
#include "names/name_compare.h"
#include "open_errors.h"
#include "platform_error.h"
#include "replacement.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <utility>
#include <vector>

namespace {

// ext4, tmpfs and f2fs fold case folder by folder (FS_CASEFOLD_FL); any other
// file system answers for all its folders at once.
bool FoldsCasePerFolder(unsigned long type) {
    return type == EXT4_SUPER_MAGIC ||                // also ext2 and ext3
           type == TMPFS_MAGIC || type == 0xF2F52010; // f2fs
}

// Whether the folder's file system matches names without regard to case (FAT,
// exFAT, SMB, a case-folding ext4 folder), or may: then a name that opens is
// not proof of how it is stored. `type` is the file system's f_type, 0 where
// it cannot be told.
bool FoldsCase(int folderFd, unsigned long type) {
    if (FoldsCasePerFolder(type)) {
        // The flags are read through a descriptor that may be read: the
        // folder's own, or a second one where it is open only as a path.
        int flags = 0;
        int result = ::ioctl(folderFd, FS_IOC_GETFLAGS, &flags);
        if (result != 0 && errno == EBADF) {
            const FileDescriptor readable(
                ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
            result = readable.valid() ? ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) : -1;
        }
        if (result != 0) {
            return errno != ENOTTY && errno != EOPNOTSUPP;
        }
        return (flags & FS_CASEFOLD_FL) != 0;
    }
    switch (type) {
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2FC12FC1: // zfs
        return false;
    default:
        return true;
    }
}

std::optional<dev_t> DeviceOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return st.st_dev;
}

// The type of each file system that one resolution passes through, asked of
// the kernel once for each device: a device is one file system, whose type
// does not change while it is mounted.
class FileSystemTypes {
  public:
    std::optional<unsigned long> find(dev_t device) const {
        for (const auto& [known, type] : types_) {
            if (known == device) {
                return type;
            }
        }
        return std::nullopt;
    }
    // The type of the file system that `fd` is open on, `device` being its
    // st_dev where known; 0 when it cannot be told.
    unsigned long of(int fd, std::optional<dev_t> device) {
        if (const std::optional<unsigned long> known = device ? find(*device) : std::nullopt) {
            return *known;
        }
        struct statfs fs;
        if (::fstatfs(fd, &fs) != 0) {
            return 0;
        }
        const auto type = static_cast<unsigned long>(fs.f_type);
        if (device) {
            types_.emplace_back(*device, type);
        }
        return type;
    }

  private:
    std::vector<std::pair<dev_t, unsigned long>> types_;
};

// The stored spelling of `wanted` in the folder, read from its entries: the
// exact name when it is there, else the first in sorted order of the names
// that differ only in letter case, or "" when none does.
std::string SpellingAmongEntries(int folderFd, const std::string& wanted,
                                 const QString& shownFolder) {
    std::string best;
    bool exact = false;
    const int error = ScanDirectory(folderFd, [&](std::string_view name, unsigned char) {
        if (exact) {
            return;
        }
        if (name == wanted) {
            best = wanted;
            exact = true;
        } else if (EqualWithoutCase(name, wanted) && (best.empty() || name < best)) {
            best = std::string(name);
        }
    });
    if (error != 0 && error != ENOTDIR && error != ENOENT) {
        throw SystemError(error, QStringLiteral("Cannot look into the directory"), shownFolder);
    }
    return best;
}

// A folder below the root, opened so that it may be read where its case
// question needs that, else only as a path; one that may be searched but not
// read is opened as a path all the same, and the question then finds out.
int OpenFolderBeneath(int rootFd, const std::string& relative, bool readable) {
    if (readable) {
        const int fd = OpenBeneath(rootFd, relative, O_RDONLY | O_DIRECTORY);
        if (fd >= 0 || errno != EACCES) {
            return fd;
        }
    }
    return OpenBeneath(rootFd, relative, O_PATH | O_DIRECTORY);
}

// What a path below the root is, links on the drive followed.
EntryKind KindBeneath(int rootFd, const std::string& relative, const QString& drivePath) {
    FileDescriptor fd(OpenBeneath(rootFd, relative, O_PATH));
    struct stat st;
    if (!fd.valid()) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return EntryKind::Other;
        }
        FailToOpenOnDrive(errno, QStringLiteral("Cannot open"), drivePath);
    }
    if (::fstat(fd.get(), &st) != 0) {
        FailToOpenOnDrive(errno, QStringLiteral("Cannot open"), drivePath);
    }
    if (S_ISREG(st.st_mode) && HasFatMarks(fd.get())) {
        // The marks are read from a descriptor that may be read.
        const FileDescriptor readable(::open(("/proc/self/fd/" + std::to_string(fd.get())).c_str(),
                                             O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (readable.valid() && IsHiddenOrSystem(readable.get())) {
            return EntryKind::HiddenFile;
        }
    }
    return S_ISDIR(st.st_mode)   ? EntryKind::Directory
           : S_ISREG(st.st_mode) ? EntryKind::RegularFile
                                 : EntryKind::Other;
}

// The kind of a regular file in a folder whose file system keeps FAT's
// marks: one marked hidden or system is no ordinary file.
EntryKind MarkedKind(int folderFd, const std::string& name) {
    const FileDescriptor file(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return file.valid() && IsHiddenOrSystem(file.get()) ? EntryKind::HiddenFile
                                                        : EntryKind::RegularFile;
}

} // namespace

FolderDrive::FolderDrive(char letter, std::filesystem::path root, QString mappedTo,
                         FolderDriveOptions options)
    : letter_(letter), root_(std::move(root)), mappedTo_(std::move(mappedTo)),
      options_(std::move(options)) {}

FileDescriptor FolderDrive::openRoot() const {
    // The map's own entry is the user's choice, so its links are followed.
    FileDescriptor root(
        RetryOnInterrupt([&] { return ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!root.valid()) {
        const int error = errno;
        throw PlatformError(error, QStringLiteral("Drive %1: cannot be opened: it is mapped to "
                                                  "\"%2\", which is not an existing directory.")
                                       .arg(QChar(letter_), mappedTo_));
    }
    return root;
}

ResolvedPath FolderDrive::resolve(ResolvedPath path) {
    return walk(std::move(path), WalkEnd::Path).path;
}

Resolution FolderDrive::resolveWithKind(ResolvedPath path) {
    return walk(std::move(path), WalkEnd::PathAndKind);
}

Resolution FolderDrive::walk(ResolvedPath given, WalkEnd end) const {
    // Readable, so that the root's case question takes no second open.
    FileDescriptor root(RetryOnInterrupt(
        [&] { return ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!root.valid()) {
        root = openRoot(); // it may be searched but not read, or it raises
    }
    Resolution done{std::move(given)};
    ResolvedPath& path = done.path;
    path.existing = 0;
    FileSystemTypes types;
    FileDescriptor below; // the folder reached, once it is not the root
    int folder = root.get();
    std::optional<dev_t> device = DeviceOf(folder);
    std::string relative;
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        const std::string wanted = HostNameFromText(path.components[i]);
        const unsigned long type = types.of(folder, device);
        // The entry, its link not followed, where it could be told.
        struct stat entry;
        bool stated = false;
        std::string stored;
        if (!FoldsCase(folder, type) &&
            ::fstatat(folder, wanted.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            stored = wanted;
            stated = true;
        } else {
            ResolvedPath shownFolder = path;
            shownFolder.components = path.components.mid(0, i);
            stored = SpellingAmongEntries(folder, wanted, shownFolder.drivePath());
            if (stored.empty()) {
                return done;
            }
            stated = ::fstatat(folder, stored.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (stored != wanted) {
            path.components[i] = TextFromHostName(stored);
        }
        ++path.existing;
        relative += (relative.empty() ? "" : "/") + stored;
        const bool link = stated && S_ISLNK(entry.st_mode);
        const bool plainFolder = stated && S_ISDIR(entry.st_mode);
        if (i + 1 == path.components.size()) {
            if (end == WalkEnd::Path) {
                return done;
            }
            if (!stated || link ||
                (S_ISREG(entry.st_mode) && (!device || entry.st_dev != *device))) {
                // What a link leads to, or a file mounted over another, is
                // told by opening it.
                done.kind = KindBeneath(root.get(), relative, path.drivePath());
            } else if (S_ISREG(entry.st_mode)) {
                done.kind =
                    type == MSDOS_SUPER_MAGIC ? MarkedKind(folder, stored) : EntryKind::RegularFile;
            } else {
                done.kind = plainFolder ? EntryKind::Directory : EntryKind::Other;
            }
            return done;
        }
        if (stated && !plainFolder && !link) {
            return done; // a file where a folder should be
        }
        // A folder on a device already met is on a file system of a known
        // type; the others are asked once open.
        const std::optional<unsigned long> next =
            plainFolder ? types.find(entry.st_dev) : std::nullopt;
        below.reset(OpenFolderBeneath(root.get(), relative, next && FoldsCasePerFolder(*next)));
        if (!below.valid()) {
            const int error = errno;
            if (error == ENOTDIR || error == ENOENT) {
                return done; // a file, or a link to nothing, where a folder should be
            }
            ResolvedPath shown = path;
            shown.components = path.components.mid(0, i + 1);
            FailToOpenOnDrive(error, QStringLiteral("Cannot open the directory"),
                              shown.drivePath());
        }
        folder = below.get();
        // The entry's stat, taken just before, tells the folder's device; what
        // rests on it is only which question its names are asked, never where
        // the walk may go.
        device = plainFolder ? std::optional<dev_t>(entry.st_dev) : DeviceOf(folder);
    }
    done.kind = EntryKind::Directory; // the root, or the folder reached
    return done;
}

EntryKind FolderDrive::kindOf(const ResolvedPath& path) {
    const FileDescriptor root = openRoot();
    return KindBeneath(root.get(), path.relative(), path.drivePath());
}

void FolderDrive::listEntries(const ResolvedPath& folder,
                              const std::function<void(std::string_view, EntryKind)>& visit) {
    const FileDescriptor root = openRoot();
    const std::string relative = folder.relative();
    const FileDescriptor dir(OpenBeneath(root.get(), relative, O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) {
        const int error = errno; // before the path is built
        FailToOpenOnDrive(error, QStringLiteral("Cannot list the directory"), folder.drivePath());
    }
    const std::string prefix = relative.empty() ? std::string() : relative + '/';
    const bool fatMarks = HasFatMarks(dir.get());
    auto markedKind = [&](std::string_view name) {
        return fatMarks ? MarkedKind(dir.get(), std::string(name)) : EntryKind::RegularFile;
    };
    auto kindOfEntry = [&](std::string_view name, unsigned char type) {
        if (type == DT_DIR) {
            return EntryKind::Directory;
        }
        if (type == DT_REG) {
            return markedKind(name);
        }
        if (type != DT_LNK && type != DT_UNKNOWN) {
            return EntryKind::Other;
        }
        // A link counts as what it leads to while that is on the drive.
        const std::string entry(name);
        struct stat st;
        if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return EntryKind::Other;
        }
        if (S_ISLNK(st.st_mode)) {
            FileDescriptor target(OpenBeneath(root.get(), prefix + entry, O_PATH));
            if (!target.valid() || ::fstat(target.get(), &st) != 0) {
                return EntryKind::Other;
            }
        }
        return S_ISDIR(st.st_mode)   ? EntryKind::Directory
               : S_ISREG(st.st_mode) ? markedKind(name)
                                     : EntryKind::Other;
    };
    const int error = ScanDirectory(dir.get(), [&](std::string_view name, unsigned char type) {
        if (name[0] != '.') {
            const EntryKind kind = kindOfEntry(name, type);
            if (kind != EntryKind::Other) {
                visit(name, kind);
            }
        }
    });
    if (error != 0) {
        throw SystemError(error, QStringLiteral("Cannot list the directory"), folder.drivePath());
    }
}

std::optional<std::filesystem::path> FolderDrive::watchPath(const ResolvedPath& folder) {
    const FileDescriptor root = openRoot();
    const FileDescriptor dir(OpenBeneath(root.get(), folder.relative(), O_PATH | O_DIRECTORY));
    struct statfs fs;
    if (!dir.valid() || ::fstatfs(dir.get(), &fs) != 0) {
        return std::nullopt;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42: // cifs
    case 0xFE534D42: // smb2
    case 0x65735546: // fuse: sshfs and the like change behind the kernel's back
    case 0x564C:     // ncp
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
        // Changes made elsewhere never reach a watcher here.
        return std::nullopt;
    default:
        break;
    }
    // The resolved components are the stored names below the root, and a link
    // among them stays on the drive, so the host path names the same folder.
    // The watch only asks for a read again, which goes through the drive.
    return folder.components.isEmpty() ? root_ : root_ / folder.relative();
}

OpenedFile FolderDrive::openForReading(const ResolvedPath& file) {
    const FileDescriptor root = openRoot();
    // Not blocking on open: a FIFO named by the user must not hang the window.
    OpenedFile opened{
        FileDescriptor(OpenBeneath(root.get(), file.relative(), O_RDONLY | O_NONBLOCK)), {}};
    if (!opened.fd.valid()) {
        const int error = errno;
        if (error == ENOENT) {
            throw PlatformError(ENOENT, QStringLiteral("The file %1 does not exist.")
                                            .arg(PathForMessage(file.drivePath())));
        }
        FailToOpenOnDrive(error, QStringLiteral("Cannot read"), file.drivePath());
    }
    if (::fstat(opened.fd.get(), &opened.stat) != 0) {
        const int error = errno; // before the path is built
        throw SystemError(error, QStringLiteral("Cannot read"), file.drivePath());
    }
    if (S_ISDIR(opened.stat.st_mode)) {
        throw PlatformError(
            EISDIR,
            QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(file.drivePath())));
    }
    if (!S_ISREG(opened.stat.st_mode)) {
        throw PlatformError(
            EINVAL,
            QStringLiteral("%1 is not an ordinary file.").arg(PathForMessage(file.drivePath())));
    }
    ::fcntl(opened.fd.get(), F_SETFL, 0);
    return opened;
}

void FolderDrive::replace(const ResolvedPath& destination, const OpenedFile& source,
                          const QString& shownSource) {
    const FileDescriptor root = openRoot();
    ReplaceBeneath(root.get(), destination, source, shownSource, [&](int folder) {
        if (options_.allowFuseFatWrites) {
            return;
        }
        // Mapping the image instead stands for this drive only where the
        // drive's root is on that disk, not where a path merely passes into
        // a disk mounted below the root.
        const std::optional<dev_t> rootDevice = DeviceOf(root.get());
        const bool rootOnIt = rootDevice && rootDevice == DeviceOf(folder);
        RefuseFatThroughFuse(folder, destination.drivePath(),
                             rootOnIt ? options_.mapEntry : std::filesystem::path(),
                             ThisProcessMountTable());
    });
}

std::optional<FoundFile> OpenFileInFolder(const std::filesystem::path& folder,
                                          const std::string& name) {
    const QString shownFolder = TextFromHostPath(folder.native());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw PlatformError(
            EINVAL, QStringLiteral("\"%1\" is not one file name.").arg(TextFromHostName(name)));
    }
    if (name.front() == '.') {
        return std::nullopt; // hidden by its name
    }
    FileDescriptor dir(RetryOnInterrupt(
        [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!dir.valid()) {
        throw SystemError(errno, QStringLiteral("Cannot look into the directory"), shownFolder);
    }
    struct statfs fs;
    const unsigned long type =
        ::fstatfs(dir.get(), &fs) == 0 ? static_cast<unsigned long>(fs.f_type) : 0;
    struct stat entry;
    std::string stored = name;
    if (FoldsCase(dir.get(), type) ||
        ::fstatat(dir.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        stored = SpellingAmongEntries(dir.get(), name, shownFolder);
        if (stored.empty()) {
            return std::nullopt;
        }
    }
    const QString shownFile = shownFolder + u'/' + TextFromHostName(stored);
    // Opened as a path first: what is not an ordinary file is never opened
    // for reading, so a FIFO cannot block and a device is not set going.
    const FileDescriptor path(OpenBeneath(dir.get(), stored, O_PATH));
    if (!path.valid()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return std::nullopt; // gone meanwhile, or a link that leads nowhere
        }
        if (error == EXDEV) {
            throw PlatformError(EXDEV,
                                QStringLiteral("%1 is a link that leads outside the "
                                               "directory %2, and Korvane does not follow "
                                               "it.")
                                    .arg(PathForMessage(shownFile), PathForMessage(shownFolder)));
        }
        throw SystemError(error, QStringLiteral("Cannot open"), shownFile);
    }
    struct stat st;
    if (::fstat(path.get(), &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot open"), shownFile);
    }
    if (!S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // The very file just looked at, opened again for reading; not blocking
    // either, since a lease that another program holds on it would hold the
    // window until it is broken.
    OpenedFile opened{FileDescriptor(::open(("/proc/self/fd/" + std::to_string(path.get())).c_str(),
                                            O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
                      {}};
    if (!opened.fd.valid() || ::fstat(opened.fd.get(), &opened.stat) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), shownFile);
    }
    if (HasFatMarks(opened.fd.get()) && IsHiddenOrSystem(opened.fd.get())) {
        return std::nullopt;
    }
    ::fcntl(opened.fd.get(), F_SETFL, 0);
    return FoundFile{TextFromHostName(stored), std::move(opened)};
}
