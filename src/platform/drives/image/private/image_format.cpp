#include "image_format.h"

#include "host/disk_probe.h"
#include "host/file_descriptor.h"
#include "platform_error.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

using Sector = std::array<unsigned char, 512>;

bool ReadAt(int fd, std::uint64_t offset, Sector& sector) {
    std::size_t done = 0;
    while (done < sector.size()) {
        const ssize_t n = RetryOnInterrupt([&] {
            return ::pread(fd, sector.data() + done, sector.size() - done, off_t(offset + done));
        });
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// libblkid says whether a range holds FAT and which FAT it is, but not how
// long the volume is, and the image drive needs that: an image shorter than
// its volume is refused, and fsck.fat checks a partition's volume on a copy
// of exactly that many bytes. So the boot sector's counts are read here, and
// what libblkid lets by is checked: its count of clusters wraps round where
// the FATs would take more sectors than the volume has, which leaves no
// length at all. Returns 0 for such a volume.
std::uint64_t VolumeBytes(const Sector& s) {
    const std::uint64_t bytesPerSector = qFromLittleEndian<quint16>(&s[11]);
    const std::uint64_t reserved = qFromLittleEndian<quint16>(&s[14]);
    const std::uint64_t fats = s[16];
    const std::uint64_t rootEntries = qFromLittleEndian<quint16>(&s[17]);
    std::uint64_t total = qFromLittleEndian<quint16>(&s[19]);
    std::uint64_t fatSectors = qFromLittleEndian<quint16>(&s[22]);
    if (total == 0) {
        total = qFromLittleEndian<quint32>(&s[32]);
    }
    if (fatSectors == 0) {
        fatSectors = qFromLittleEndian<quint32>(&s[36]);
    }
    if (bytesPerSector == 0 || fatSectors == 0) {
        return 0;
    }
    const std::uint64_t rootSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    if (reserved + fats * fatSectors + rootSectors >= total) {
        return 0;
    }
    return total * bytesPerSector;
}

// The MBR's partition types of FAT: 12-bit, 16-bit below and above 32 MiB,
// 32-bit with CHS and LBA addresses, 16-bit LBA, and each of them hidden.
bool IsFatPartitionType(int type) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void Refuse(const QString& shownImage, const QString& what, const QString& how) {
    throw PlatformError(EMEDIUMTYPE, QStringLiteral("%1 is %2, which Korvane cannot edit. %3")
                                         .arg(PathForMessage(shownImage), what, how));
}

const QString kConvert = QStringLiteral(
    "Make a raw image of it first, for instance: qemu-img convert -O raw IMAGE IMAGE.img");

// The containers of virtual machines' disks that need converting, told by
// their signatures. libblkid knows none of them: it would probe their
// headers as the disk's first bytes and find nothing, so the message could
// not name the format. Returns the size of the disk that the image holds.
std::uint64_t RefuseContainers(int fd, std::uint64_t size, const Sector& first,
                               const QString& shownImage) {
    if (std::memcmp(first.data(), "QFI\xfb", 4) == 0) {
        Refuse(shownImage, QStringLiteral("a qcow2 image"), kConvert);
    }
    if (qFromLittleEndian<quint32>(&first[0x40]) == 0xbeda107f) {
        Refuse(shownImage, QStringLiteral("a VirtualBox VDI image"), kConvert);
    }
    if (std::memcmp(first.data(), "KDMV", 4) == 0 ||
        std::memcmp(first.data(), "# Disk DescriptorFile", 21) == 0 ||
        std::memcmp(first.data(), "COWD", 4) == 0) {
        Refuse(shownImage, QStringLiteral("a VMware VMDK image"), kConvert);
    }
    if (std::memcmp(first.data(), "conectix", 8) == 0) {
        Refuse(shownImage, QStringLiteral("a dynamic or differencing VHD image"), kConvert);
    }
    Sector last{};
    if (size >= 1024 && ReadAt(fd, size - 512, last) &&
        std::memcmp(last.data(), "conectix", 8) == 0) {
        if (qFromBigEndian<quint32>(&last[60]) != 2) {
            Refuse(shownImage, QStringLiteral("a dynamic or differencing VHD image"), kConvert);
        }
        // A fixed VHD is a raw disk with a footer that names its size.
        return std::min<std::uint64_t>(size - 512, qFromBigEndian<quint64>(&last[48]));
    }
    return size;
}

[[noreturn]] void RefuseTooShort(const QString& shownImage) {
    Refuse(shownImage, QStringLiteral("too short to hold a file system"),
           QStringLiteral("It may be damaged or cut short."));
}

// The FAT volume from `offset` to the disk's end, when libblkid finds one
// there and its boot sector gives it a length.
std::optional<ImageLayout> FatVolumeAt(int fd, std::uint64_t offset, std::uint64_t size,
                                       const QString& shownImage) {
    Sector boot{};
    const std::optional<ProbedFat> fat = ProbeFat(fd, offset, size - offset);
    if (!fat || !ReadAt(fd, offset, boot)) {
        return std::nullopt;
    }
    ImageLayout layout;
    layout.offset = offset;
    layout.volumeBytes = VolumeBytes(boot);
    if (layout.volumeBytes == 0) {
        return std::nullopt;
    }
    // What a file takes room in, to tell before a copy whether it fits.
    layout.clusterBytes =
        std::max<std::uint64_t>(1, std::uint64_t(qFromLittleEndian<quint16>(&boot[11])) * boot[13]);
    // libblkid names no version only for a volume with 16-bit FATs that has
    // FAT16's very largest count of clusters.
    layout.bits = fat->bits != 0 ? fat->bits : 16;
    if (offset + layout.volumeBytes > size) {
        throw PlatformError(EIO, QStringLiteral("%1 is cut short: its FAT%2 volume needs %3 "
                                                "bytes, but the image holds only %4. Korvane "
                                                "does not write to it.")
                                     .arg(PathForMessage(shownImage))
                                     .arg(layout.bits)
                                     .arg(offset + layout.volumeBytes)
                                     .arg(size));
    }
    return layout;
}

// The number and start of the partition that is the drive: the first active
// FAT partition among the four primary ones, else the first FAT partition.
// libblkid gives each entry's type byte and boot flag as the table holds
// them; it lists no empty entry, but keeps the numbers of the others.
std::optional<std::pair<int, std::uint64_t>> ChosenPartition(blkid_partlist partitions) {
    std::optional<std::pair<int, std::uint64_t>> chosen;
    bool chosenActive = false;
    for (int i = 0; i < blkid_partlist_numof_partitions(partitions); ++i) {
        const blkid_partition partition = blkid_partlist_get_partition(partitions, i);
        const int number = blkid_partition_get_partno(partition);
        if (number < 1 || number > 4 || !IsFatPartitionType(blkid_partition_get_type(partition))) {
            continue; // logical partitions and nested tables are numbered from 5
        }
        const bool active = blkid_partition_get_flags(partition) == 0x80;
        if (!chosen || (active && !chosenActive)) {
            // In 512-byte sectors, whatever the sectors of the disk.
            chosen = {number, std::uint64_t(blkid_partition_get_start(partition)) * 512};
            chosenActive = active;
        }
    }
    return chosen;
}

} // namespace

ImageLayout ReadImageLayout(int fd, const QString& shownImage) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shownImage);
    }
    Sector first{};
    if (st.st_size < 512 || !ReadAt(fd, 0, first)) {
        RefuseTooShort(shownImage);
    }
    // What is probed ends where the disk does: before a VHD's footer.
    const std::uint64_t size = RefuseContainers(fd, std::uint64_t(st.st_size), first, shownImage);
    if (size < 512) {
        RefuseTooShort(shownImage);
    }
    if (const std::optional<ImageLayout> volume = FatVolumeAt(fd, 0, size, shownImage)) {
        return *volume;
    }

    // A FAT volume's boot sector looks like an MBR (both end in 55 AA), so
    // the disk is taken for a partitioned one only once it is not a volume;
    // libblkid's own MBR probe passes over a FAT boot sector likewise.
    const DiskProbe probe = ProbeRange(fd, 0, size);
    static char dos[] = "dos", gpt[] = "gpt", protective[] = "PMBR";
    static char* tables[] = {dos, gpt, protective, nullptr};
    if (probe && blkid_probe_enable_superblocks(probe.get(), 0) == 0 &&
        blkid_probe_enable_partitions(probe.get(), 1) == 0 &&
        blkid_probe_filter_partitions_type(probe.get(), BLKID_FLTR_ONLYIN, tables) == 0 &&
        blkid_do_safeprobe(probe.get()) == 0) {
        const std::string table = ProbedValue(probe.get(), "PTTYPE");
        // A protective MBR says GPT even where no valid GPT header follows it
        // (libblkid's "PMBR").
        if (table == "gpt" || table == "PMBR") {
            Refuse(shownImage, QStringLiteral("a GPT disk"),
                   QStringLiteral("Korvane edits raw FAT volumes and MBR disks only."));
        }
        const blkid_partlist partitions = blkid_probe_get_partitions(probe.get());
        if (table == "dos" && partitions) {
            if (const auto chosen = ChosenPartition(partitions)) {
                const auto [number, start] = *chosen;
                if (start + 512 > size) {
                    throw PlatformError(EIO, QStringLiteral("%1 is cut short: its partition %2 "
                                                            "lies beyond its end. Korvane does "
                                                            "not write to it.")
                                                 .arg(PathForMessage(shownImage))
                                                 .arg(number));
                }
                if (std::optional<ImageLayout> volume = FatVolumeAt(fd, start, size, shownImage)) {
                    volume->partition = number;
                    return *volume;
                }
                throw PlatformError(EIO, QStringLiteral("%1: partition %2 is marked FAT, but "
                                                        "holds no FAT file system that Korvane "
                                                        "can read.")
                                             .arg(PathForMessage(shownImage))
                                             .arg(number));
            }
            Refuse(shownImage, QStringLiteral("an MBR disk with no FAT partition"),
                   QStringLiteral("Korvane edits FAT file systems only."));
        }
    }
    Refuse(shownImage, QStringLiteral("a file that holds no FAT file system"),
           QStringLiteral("A drive's map entry that is a file must be a raw FAT image, an MBR "
                          "disk image with a FAT partition, or a fixed VHD."));
}
