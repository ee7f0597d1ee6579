/*
 * Serves one drive from a host folder. Each operation opens the root anew and reaches everything
 * else through OpenBeneath from that descriptor, so a link cannot lead it off the drive. resolve()
 * comes first: it walks the typed components, replaces them by the spellings stored on disk and
 * counts those that exist. The other methods take the path as it is and do no matching of letter
 * case themselves. Failures are thrown as errors that show the drive path, save where an absent
 * entry is an ordinary answer.
 */
#include "folder_drive.h"

#include "beneath.h"
#include "directory_scan.h"
#include "fat_attributes.h"
#include "host_name.h"
#include "name_compare.h"
#include "platform_error.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

namespace {

// The stored spelling of `wanted` in the folder: the exact name when it is
// there, else the first in sorted order of the names that differ only in
// letter case, or "" when none does.
std::string StoredSpelling(int folderFd, const std::string& wanted, const QString& shownFolder) {
    // Only where case counts does a successful stat prove the spelling. In a folder that ignores
    // case, "readme" would also find "README", and the wrong spelling would be returned as stored;
    // there the names themselves must be read.
    if (!MayIgnoreCase(folderFd)) {
        struct stat st;
        if (::fstatat(folderFd, wanted.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return wanted;
        }
    }
    std::string best;
    bool exact = false;
    const int error = ScanDirectory(folderFd, [&](std::string_view name, unsigned char) {
        if (exact) {
            return;
        }
        // An exact match beats any earlier near match and ends the search, though the scan itself
        // runs on. Without one, the smallest name in byte order wins, so "README" is taken before
        // "Readme" whatever order the folder lists them in.
        if (name == wanted) {
            best = wanted;
            exact = true;
        } else if (EqualWithoutCase(name, wanted) && (best.empty() || name < best)) {
            best = std::string(name);
        }
    });
    // A folder that is gone, or is no folder, simply holds no such name.
    if (error != 0 && error != ENOTDIR && error != ENOENT) {
        throw SystemError(error, QStringLiteral("Cannot look into the directory"), shownFolder);
    }
    return best;
}

} // namespace

// Whether a lookup in this folder might match a name in another case. Doubt is answered with true,
// which costs StoredSpelling a scan; a wrong false would let it accept a spelling that is not the
// stored one.
bool MayIgnoreCase(int folderFd) {
    struct statfs fs;
    if (::fstatfs(folderFd, &fs) != 0) {
        return true;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: // also ext2 and ext3
    case TMPFS_MAGIC:
    case 0xF2F52010: { // f2fs
        // These can fold case per folder.
        FileDescriptor readable(
            ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        int flags = 0;
        // ENOTTY and EOPNOTSUPP mean that the file system has no such flags, hence no folding
        // here. Any other failure leaves the question open and counts as true.
        if (!readable.valid() || ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) != 0) {
            return errno != ENOTTY && errno != EOPNOTSUPP;
        }
        return (flags & FS_CASEFOLD_FL) != 0;
    }
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2FC12FC1: // zfs
        return false;
    // File systems not listed, FAT among them, are taken to ignore case.
    default:
        return true;
    }
}

[[noreturn]] void FailToOpenOnDrive(int error, const QString& what, const QString& drivePath) {
    if (error == EXDEV) {
        throw PlatformError(EXDEV, QStringLiteral("%1 leads outside its drive: it goes through a "
                                                  "link to a place that is not on the drive %2, "
                                                  "and Korvane does not follow such links.")
                                       .arg(PathForMessage(drivePath), drivePath.left(2)));
    }
    if (error == ELOOP) {
        throw PlatformError(ELOOP, QStringLiteral("%1 goes through too many links, or a link "
                                                  "that leads back to itself.")
                                       .arg(PathForMessage(drivePath)));
    }
    throw SystemError(error, what, drivePath);
}

FolderDrive::FolderDrive(char letter, std::filesystem::path root, QString mappedTo)
    : letter_(letter), root_(std::move(root)), mappedTo_(std::move(mappedTo)) {}

FileDescriptor FolderDrive::openRoot() const {
    // The map's own entry is the user's choice, so its links are followed.
    FileDescriptor root(
        RetryOnInterrupt([&] { return ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!root.valid()) {
        // Saved first, since building the message may change errno.
        const int error = errno;
        throw PlatformError(error, QStringLiteral("Drive %1: cannot be opened: it is mapped to "
                                                  "\"%2\", which is not an existing directory.")
                                       .arg(QChar(letter_), mappedTo_));
    }
    return root;
}

// Walks down one component at a time and stops at the first that is missing. For "docs\new.txt"
// with only "Docs" on disk, the components become "Docs" and "new.txt", and existing ends as 1, so
// a caller can tell a new file in a real folder from a missing folder.
void FolderDrive::resolve(ResolvedPath& path) const {
    const FileDescriptor root = openRoot();
    path.existing = 0;
    // A duplicate, because folder is replaced at each step while root must stay open as the start
    // of every OpenBeneath.
    FileDescriptor folder(::dup(root.get()));
    std::string relative;
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        const std::string wanted = HostNameFromText(path.components[i]);
        ResolvedPath shownFolder = path;
        shownFolder.components = path.components.mid(0, i);
        const std::string stored = StoredSpelling(folder.get(), wanted, shownFolder.drivePath());
        if (stored.empty()) {
            return;
        }
        if (stored != wanted) {
            path.components[i] = TextFromHostName(stored);
        }
        ++path.existing;
        relative += (relative.empty() ? "" : "/") + stored;
        // The last component is not opened, so it may be a file, a folder or a link that leads
        // nowhere, and still counts as existing.
        if (i + 1 == path.components.size()) {
            return;
        }
        // Opened from the root with the whole path so far, not from the previous folder, so that a
        // link with ".." in it may climb as long as it stays on the drive.
        folder.reset(OpenBeneath(root.get(), relative, O_PATH | O_DIRECTORY));
        if (!folder.valid()) {
            const int error = errno;
            // The component itself is there and stays counted; only what should lie below it is
            // missing.
            if (error == ENOTDIR || error == ENOENT) {
                return; // a file, or a link to nothing, where a folder should be
            }
            ResolvedPath shown = path;
            shown.components = path.components.mid(0, i + 1);
            FailToOpenOnDrive(error, QStringLiteral("Cannot open the directory"),
                              shown.drivePath());
        }
    }
}

EntryKind FolderDrive::kindOf(const ResolvedPath& path) const {
    const FileDescriptor root = openRoot();
    // O_PATH needs no read permission on the file and does not block on a FIFO.
    FileDescriptor fd(OpenBeneath(root.get(), path.relative(), O_PATH));
    struct stat st;
    if (!fd.valid()) {
        // A path that leads to nothing is an answer here, not an error.
        if (errno == ENOENT || errno == ENOTDIR) {
            return EntryKind::Other;
        }
        FailToOpenOnDrive(errno, QStringLiteral("Cannot open"), path.drivePath());
    }
    if (::fstat(fd.get(), &st) != 0) {
        FailToOpenOnDrive(errno, QStringLiteral("Cannot open"), path.drivePath());
    }
    if (S_ISREG(st.st_mode) && HasFatMarks(fd.get())) {
        // The marks are read from a descriptor that may be read.
        const FileDescriptor readable(::open(("/proc/self/fd/" + std::to_string(fd.get())).c_str(),
                                             O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        // A file that cannot be opened for reading goes on as a regular one.
        if (readable.valid() && IsHiddenOrSystem(readable.get())) {
            return EntryKind::HiddenFile;
        }
    }
    return S_ISDIR(st.st_mode)   ? EntryKind::Directory
           : S_ISREG(st.st_mode) ? EntryKind::RegularFile
                                 : EntryKind::Other;
}

// Calls visit during the scan, so it may have received some entries before a failing read throws.
// Links that are broken or leave the drive are dropped silently, so one bad link does not spoil
// the listing.
void FolderDrive::listEntries(const ResolvedPath& folder,
                              const std::function<void(std::string_view, EntryKind)>& visit) const {
    const FileDescriptor root = openRoot();
    const std::string relative = folder.relative();
    const FileDescriptor dir(OpenBeneath(root.get(), relative, O_RDONLY | O_DIRECTORY));
    if (!dir.valid()) {
        FailToOpenOnDrive(errno, QStringLiteral("Cannot list the directory"), folder.drivePath());
    }
    // Links are opened from the root, so they need the folder's path in front: "Docs" and "a" give
    // "Docs/a".
    const std::string prefix = relative.empty() ? std::string() : relative + '/';
    // Asked once for the folder, which spares an open per file where there are no marks to read.
    const bool fatMarks = HasFatMarks(dir.get());
    auto markedKind = [&](std::string_view name) {
        if (fatMarks) {
            const std::string entry(name);
            const FileDescriptor file(
                ::openat(dir.get(), entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (file.valid() && IsHiddenOrSystem(file.get())) {
                return EntryKind::HiddenFile;
            }
        }
        return EntryKind::RegularFile;
    };
    auto kindOfEntry = [&](std::string_view name, unsigned char type) {
        if (type == DT_DIR) {
            return EntryKind::Directory;
        }
        if (type == DT_REG) {
            return markedKind(name);
        }
        // DT_UNKNOWN comes from file systems that do not tell the type in the listing; the stat
        // below finds it out.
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
            // Overwrites the link's own stat with its target's, which the return below then
            // judges.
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
            // HiddenFile is passed on, so leaving out marked files is up to the visitor.
            if (kind != EntryKind::Other) {
                visit(name, kind);
            }
        }
    });
    if (error != 0) {
        throw SystemError(error, QStringLiteral("Cannot list the directory"), folder.drivePath());
    }
}

std::optional<std::filesystem::path> FolderDrive::watchPath(const ResolvedPath& folder) const {
    const FileDescriptor root = openRoot();
    const FileDescriptor dir(OpenBeneath(root.get(), folder.relative(), O_PATH | O_DIRECTORY));
    struct statfs fs;
    // No watch is possible, which is not raised as an error.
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

// Opens first and checks afterwards on the descriptor, so the file judged is the very one that
// will be read, even if the name is given to another file meanwhile.
OpenedFile FolderDrive::openForReading(const ResolvedPath& file) const {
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
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    // Opening a directory read-only succeeds, so it has to be refused here.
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
    // The status flags were cleared above, so the caller gets a descriptor without O_NONBLOCK,
    // along with the stat taken at opening.
    return opened;
}
