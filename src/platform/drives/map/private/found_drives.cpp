#include "found_drives.h"

#include "host/directory_scan.h"
#include "host/file_descriptor.h"
#include "host/mount_table.h"
#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The first 512 bytes of a mount's source when that is an image or a device
// that may be read; never anything that could block or act on opening.
std::string BootSectorOf(const std::string& source) {
    struct stat st;
    if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        return {};
    }
    const FileDescriptor fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    std::string sector(512, '\0');
    if (!fd.valid() || ::pread(fd.get(), sector.data(), sector.size(), 0) != 512) {
        return {};
    }
    return sector;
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

QString VolumeLabelOf(const std::string& bootSector) {
    if (bootSector.size() < 512 || static_cast<unsigned char>(bootSector[510]) != 0x55 ||
        static_cast<unsigned char>(bootSector[511]) != 0xAA) {
        return {};
    }
    // FAT32 has no 16-bit count of sectors per FAT; its label sits further on.
    const bool fat32 = bootSector[22] == 0 && bootSector[23] == 0;
    const std::size_t at = fat32 ? 71 : 43;
    if (bootSector[at - 5] != 0x29) { // no extended boot signature: no label
        return {};
    }
    std::string label = bootSector.substr(at, 11);
    while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) {
        label.pop_back();
    }
    if (label.empty() || label == "NO NAME") {
        return {};
    }
    return TextFromHostName(label);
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
        found.push_back({entry.mountPoint, VolumeLabelOf(BootSectorOf(entry.source))});
    }
    std::sort(found.begin(), found.end(),
              [](const FoundDrive& a, const FoundDrive& b) { return a.mountPoint < b.mountPoint; });
    return found;
}
