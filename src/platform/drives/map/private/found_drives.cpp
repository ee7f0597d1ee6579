#include "found_drives.h"

#include "host/directory_scan.h"
#include "host/file_descriptor.h"
#include "host/mount_table.h"
#include "host/volume_label.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool MayBeRead(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// The volume label and serial of a mount's source when that is an image or a
// device that may be read; never anything that could block or act on opening
// (a FIFO, a terminal, a source that names no file).
FatVolumeIdentity IdentityOfSource(const std::string& source) {
    struct stat st;
    if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0 || !MayBeRead(st)) {
        return {};
    }
    const FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // What was opened may have been put in the path's place since.
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !MayBeRead(st)) {
        return {};
    }
    return FatVolumeIdentityOf(fd.get(), 0, 0);
}

} // namespace

bool HasSystemDriveMarks(int rootFd) {
    bool windows = false;
    bool systemFile = false;
    // A root that cannot be read shows no marks: it is no system drive.
    const int error = ScanDirectory(rootFd, [&](std::string_view name, unsigned char type) {
        const bool folderName = EqualWithoutCase(name, "WINDOWS");
        const bool fileName =
            EqualWithoutCase(name, "IO.SYS") || EqualWithoutCase(name, "MSDOS.SYS");
        if (!folderName && !fileName) {
            return;
        }
        if (type == DT_UNKNOWN || type == DT_LNK) {
            struct stat st;
            const std::string entry(name);
            if (::fstatat(rootFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        windows = windows || (folderName && type == DT_DIR);
        systemFile = systemFile || (fileName && type == DT_REG);
    });
    return error == 0 && windows && systemFile;
}

std::vector<FoundDrive> FindSystemDrives(const std::filesystem::path& mountTable) {
    std::vector<MountEntry> mounts;
    try {
        mounts = ReadMountTable(mountTable);
    } catch (const PlatformError&) {
        // Found drives only add to the map: without the table the map's own
        // letters still stand, and the drive watcher reads the table again at
        // the next mount or unmount.
    }
    std::vector<FoundDrive> found;
    for (const MountEntry& entry : mounts) {
        if (!IsFatFileSystem(entry) || entry.mountPoint.empty()) {
            continue;
        }
        const FileDescriptor root(
            ::open(entry.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (!root.valid() || !HasSystemDriveMarks(root.get())) {
            continue;
        }
        if (std::any_of(found.begin(), found.end(),
                        [&](const FoundDrive& d) { return d.mountPoint == entry.mountPoint; })) {
            continue; // mounted twice at one place: the drive once
        }
        const FatVolumeIdentity volume = IdentityOfSource(entry.source);
        found.push_back({entry.mountPoint, volume.label, entry.source, volume.serial});
    }
    std::sort(found.begin(), found.end(),
              [](const FoundDrive& a, const FoundDrive& b) { return a.mountPoint < b.mountPoint; });
    return found;
}
