#include "disk_children.h"

#include "disk_folder.h"
#include "host/directory_scan.h"
#include "host/same_file.h"
#include "names/host_name.h"
#include "platform_error.h"
#include "qemu_img_info.h"
#include "vmdk_descriptor.h"

#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The first `bytes` of the file at most, or fewer where it is shorter.
std::string Head(int fd, std::size_t bytes) {
    std::string head(bytes, '\0');
    const ssize_t n = RetryOnInterrupt([&] { return ::pread(fd, head.data(), bytes, 0); });
    head.resize(n > 0 ? std::size_t(n) : 0);
    return head;
}

// Whether a name that a child records for its parent is the disk: looked
// up as its program would, beside the child (links followed), or, where it
// leads nowhere here (a path of the machine's host, "C:\VMs\old.vmdk"), by
// its last component alone.
bool NamesTheDisk(int folderFd, const std::string& name, const struct stat& disk,
                  const std::string& diskName) {
    struct stat st;
    if (name.empty() || name.find('\0') != std::string::npos) {
        return false;
    }
    if (::fstatat(folderFd, name.c_str(), &st, 0) == 0) {
        return SameFile(st, disk);
    }
    return name.substr(name.find_last_of("/\\") + 1) == diskName;
}

// The parent that a VMware disk records, or none: by hand from a
// descriptor in text, which QEMU would open with its extents; through
// qemu-img from a sparse file, which QEMU opens alone.
std::optional<std::string> VmdkParentOf(int fd, const QString& shown) {
    constexpr std::size_t kDescriptorBytes = 64 * 1024;
    const std::string head = Head(fd, kDescriptorBytes);
    if (head.starts_with("# Disk DescriptorFile")) {
        std::string bad;
        const std::optional<VmdkDescriptor> descriptor = ParseVmdkDescriptor(head, &bad);
        return descriptor ? descriptor->parentHint : std::nullopt;
    }
    if (!head.starts_with("KDMV")) {
        return std::nullopt;
    }
    RequireQemuImg(shown, QStringLiteral("VMDK"));
    const QemuImgInfo info = DescribeWithQemuImg(fd, "vmdk", shown);
    return info.description ? BackingNameOf(*info.description) : std::nullopt;
}

// The location of a disk that a VirtualBox machine's .vbox lists below the
// disk (its first child), or "" where it lists none.
QString VboxChildOf(int fd, int folderFd, const struct stat& disk, const std::string& diskName) {
    constexpr std::size_t kVboxBytes = 4 * 1024 * 1024;
    QXmlStreamReader xml(QByteArray::fromStdString(Head(fd, kVboxBytes)));
    // The HardDisk elements open around the one being read, and whether each
    // is the disk.
    std::vector<bool> open;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("HardDisk")) {
            const QString location = xml.attributes().value(QLatin1String("location")).toString();
            if (!open.empty() && open.back()) {
                return location;
            }
            open.push_back(NamesTheDisk(folderFd, HostNameFromText(location), disk, diskName));
        } else if (xml.isEndElement() && xml.name() == QLatin1String("HardDisk") && !open.empty()) {
            open.pop_back();
        }
    }
    return {};
}

// A VDI header's fields: its signature, its image type (4: differencing),
// its own UUID and its parent's.
constexpr std::size_t kVdiSignature = 0x40, kVdiType = 0x4c, kVdiUuid = 0x188,
                      kVdiParentUuid = 0x1a8, kVdiHeaderBytes = 0x1b8;
constexpr quint32 kVdiMagic = 0xbeda107f, kVdiDifferencing = 4;

std::optional<std::string> VdiHeader(int fd) {
    std::string header = Head(fd, kVdiHeaderBytes);
    if (header.size() < kVdiHeaderBytes ||
        qFromLittleEndian<quint32>(header.data() + kVdiSignature) != kVdiMagic) {
        return std::nullopt;
    }
    return header;
}

[[noreturn]] void RefuseParent(const QString& shown, const QString& child, const QString& how) {
    throw PlatformError(EBUSY, QStringLiteral("The disk image %1 is the parent of %2, %3: writing "
                                              "it would break that disk, which keeps only its "
                                              "changes to it. Merge or delete the snapshot first.")
                                   .arg(PathForMessage(shown), PathForMessage(child), how));
}

} // namespace

void RequireNoChildDisks(const std::vector<int>& files, const std::filesystem::path& disk,
                         DiskFormat format, const QString& shown) {
    const int fd = files.at(0);
    const DiskFolder folder = OpenDiskFolder(fd, disk, shown);
    std::vector<struct stat> own;
    for (const int file : files) {
        struct stat st;
        if (::fstat(file, &st) != 0) {
            throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shown);
        }
        own.push_back(st);
    }
    const struct stat& self = own.front();
    std::error_code unresolved; // OpenDiskFolder resolved it just now
    const std::string diskName = std::filesystem::canonical(disk, unresolved).filename().native();
    std::optional<std::string> uuid;
    if (format == DiskFormat::Vdi) {
        if (const std::optional<std::string> header = VdiHeader(fd)) {
            uuid = header->substr(kVdiUuid, 16);
        }
    }
    std::vector<std::string> names;
    const int unread =
        ScanDirectory(folder.fd.get(), [&](std::string_view name, unsigned char type) {
            if ((type == DT_REG || type == DT_UNKNOWN) &&
                (EndsWithFolded(name, ".vmdk") || EndsWithFolded(name, ".vbox") ||
                 (uuid && EndsWithFolded(name, ".vdi")))) {
                names.emplace_back(name);
            }
        });
    if (unread != 0) {
        throw SystemError(unread, QStringLiteral("Cannot look for other disks in the folder of"),
                          shown);
    }
    for (const std::string& name : names) {
        const FileDescriptor file = OpenBeside(folder.fd.get(), name, O_RDONLY).fd;
        struct stat st;
        if (!file.valid() || ::fstat(file.get(), &st) != 0 ||
            std::any_of(own.begin(), own.end(),
                        [&](const struct stat& ours) { return SameFile(st, ours); })) {
            continue;
        }
        const QString child = TextFromHostPath(folder.path + "/" + name);
        if (EndsWithFolded(name, ".vmdk")) {
            if (const std::optional<std::string> parent = VmdkParentOf(file.get(), child);
                parent && NamesTheDisk(folder.fd.get(), *parent, self, diskName)) {
                RefuseParent(shown, child,
                             QStringLiteral("a VMware snapshot whose parentFileNameHint names it"));
            }
        } else if (EndsWithFolded(name, ".vbox")) {
            if (const QString below = VboxChildOf(file.get(), folder.fd.get(), self, diskName);
                !below.isEmpty()) {
                RefuseParent(shown, TextFromHostPath(folder.path + "/" + HostNameFromText(below)),
                             QStringLiteral("a snapshot that the VirtualBox machine %1 lists "
                                            "below it")
                                 .arg(PathForMessage(child)));
            }
        } else if (const std::optional<std::string> header = VdiHeader(file.get());
                   header &&
                   qFromLittleEndian<quint32>(header->data() + kVdiType) == kVdiDifferencing &&
                   header->substr(kVdiParentUuid, 16) == *uuid) {
            RefuseParent(shown, child,
                         QStringLiteral("a differencing VDI whose parent UUID is this disk's"));
        }
    }
}
