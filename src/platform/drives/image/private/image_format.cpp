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
// its volume is refused, and so is writing to a volume longer than its
// partition. So the boot sector's counts are read here, and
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

// What a disk file's signature says it is, and where its disk ends: a
// fixed VHD is a raw disk with a footer that names its size.
struct Signature {
    DiskFormat format = DiskFormat::Raw;
    bool fixedVhd = false;
    std::uint64_t diskBytes = 0;
};

// The disk types of a VHD footer (big-endian, at byte 60) and the image
// types of a VDI header (little-endian, at byte 0x4C).
constexpr quint32 kVhdFixed = 2, kVhdDynamic = 3;
constexpr quint32 kVdiDynamic = 1, kVdiFixed = 2;

[[noreturn]] void RefuseDifferencing(const QString& shownImage, const QString& what) {
    Refuse(shownImage, what,
           QStringLiteral("It holds only what changed since its parent disk, and Korvane edits "
                          "only a disk that holds all its bytes. Merge it into its parent first, "
                          "in the program that made it."));
}

// How a VMDK's descriptor in text begins.
constexpr char kVmdkDescriptor[] = "# Disk DescriptorFile";

// The containers, told by their signatures. libblkid knows none of them: it
// would probe their headers as the disk's first bytes and find nothing, so
// neither the format nor the refusal could be named.
Signature SignatureOf(int fd, std::uint64_t size, const Sector& first, const QString& shownImage) {
    if (std::memcmp(first.data(), "QFI\xfb", 4) == 0) {
        return {DiskFormat::Qcow2, false, size};
    }
    if (std::memcmp(first.data(), "vhdxfile", 8) == 0) {
        return {DiskFormat::Vhdx, false, size};
    }
    if (qFromLittleEndian<quint32>(&first[0x40]) == 0xbeda107f) {
        const quint32 type = qFromLittleEndian<quint32>(&first[0x4c]);
        if (type != kVdiDynamic && type != kVdiFixed) {
            RefuseDifferencing(shownImage, QStringLiteral("a differencing or undo VDI image"));
        }
        return {DiskFormat::Vdi, false, size};
    }
    // A VMDK is a sparse file, or a descriptor in text that names the files
    // holding its data; which kind it is, the VMDK module tells.
    if (std::memcmp(first.data(), "KDMV", 4) == 0 ||
        std::memcmp(first.data(), kVmdkDescriptor, sizeof kVmdkDescriptor - 1) == 0) {
        return {DiskFormat::Vmdk, false, size};
    }
    if (std::memcmp(first.data(), "COWD", 4) == 0) {
        Refuse(shownImage, QStringLiteral("a VMware ESX sparse disk (vmfsSparse)"),
               QStringLiteral("Such a disk lives on an ESX host's datastore. Export it from the "
                              "host as a VMDK of VMware Workstation's kinds first, for instance "
                              "with: qemu-img convert -O vmdk -o subformat=monolithicSparse "
                              "IMAGE NEW.vmdk"));
    }
    // A dynamic or differencing VHD starts with a copy of its footer; a
    // fixed one has the footer alone, at its end.
    Sector last{};
    const bool header = std::memcmp(first.data(), "conectix", 8) == 0;
    const bool footer = size >= 1024 && ReadAt(fd, size - 512, last) &&
                        std::memcmp(last.data(), "conectix", 8) == 0;
    if (header || footer) {
        const quint32 type = qFromBigEndian<quint32>(header ? &first[60] : &last[60]);
        if (type == kVhdDynamic) {
            return {DiskFormat::Vpc, false, size};
        }
        if (type != kVhdFixed || header) {
            RefuseDifferencing(shownImage, QStringLiteral("a differencing VHD image"));
        }
        return {DiskFormat::Raw, true,
                std::min<std::uint64_t>(size - 512, qFromBigEndian<quint64>(&last[48]))};
    }
    return {DiskFormat::Raw, false, size};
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

// One of the four primary entries of an MBR, in bytes, whatever the sectors
// of the disk: the table counts 512-byte sectors.
struct MbrPartition {
    int number = 0; // 1-4
    int type = 0;
    bool active = false;
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
};

std::array<MbrPartition, 4> PrimaryPartitions(const Sector& mbr) {
    std::array<MbrPartition, 4> partitions;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* entry = &mbr[446 + 16 * i];
        partitions[i].number = i + 1;
        partitions[i].type = entry[4];
        partitions[i].active = entry[0] == 0x80;
        partitions[i].start = std::uint64_t(qFromLittleEndian<quint32>(entry + 8)) * 512;
        partitions[i].bytes = std::uint64_t(qFromLittleEndian<quint32>(entry + 12)) * 512;
    }
    return partitions;
}

bool IsExtendedPartitionType(int type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The partition that is the drive: the first active FAT entry among the four
// primary ones, else the first FAT entry, else the first extended one (whose
// logical drives the old system would take for C:, and which is refused).
// The table is read here rather than through libblkid, which lists no empty
// entry: one that is marked FAT must still be seen, and refused.
std::optional<MbrPartition> ChosenPartition(const std::array<MbrPartition, 4>& partitions) {
    std::optional<MbrPartition> chosen;
    for (const MbrPartition& partition : partitions) {
        if (IsFatPartitionType(partition.type) &&
            (!chosen || (partition.active && !chosen->active))) {
            chosen = partition;
        }
    }
    if (!chosen) {
        for (const MbrPartition& partition : partitions) {
            if (IsExtendedPartitionType(partition.type)) {
                return partition;
            }
        }
    }
    return chosen;
}

QString PartitionForMessage(const QString& shownImage, const MbrPartition& partition) {
    return QStringLiteral("%1: partition %2 (from byte %3, %4 bytes long)")
        .arg(PathForMessage(shownImage))
        .arg(partition.number)
        .arg(partition.start)
        .arg(partition.bytes);
}

// Why the volume in `partition` must not be written, or "". `diskBytes` is
// where the disk ends: before the footer of a fixed VHD.
QString PartitionNotWritable(const QString& shownImage, const MbrPartition& partition,
                             const std::array<MbrPartition, 4>& partitions,
                             const ImageLayout& volume, std::uint64_t diskBytes, bool vhd) {
    const QString named = PartitionForMessage(shownImage, partition);
    const QString refusal = QStringLiteral("%1 %2. Korvane does not write to it.");
    if (volume.volumeBytes > partition.bytes) {
        return refusal.arg(named, QStringLiteral("holds a FAT%1 volume of %2 bytes, which runs "
                                                 "past the partition's end")
                                      .arg(volume.bits)
                                      .arg(volume.volumeBytes));
    }
    for (const MbrPartition& other : partitions) {
        if (other.number != partition.number && other.type != 0 && other.bytes != 0 &&
            other.start < partition.start + partition.bytes &&
            partition.start < other.start + other.bytes) {
            return refusal.arg(named, QStringLiteral("overlaps partition %1 (from byte %2, %3 "
                                                     "bytes long)")
                                          .arg(other.number)
                                          .arg(other.start)
                                          .arg(other.bytes));
        }
    }
    if (partition.start + partition.bytes > diskBytes) {
        return refusal.arg(
            named, vhd ? QStringLiteral("reaches into the fixed VHD's footer, "
                                        "which starts at byte %1")
                             .arg(diskBytes)
                       : QStringLiteral("runs past the image's end at byte %1").arg(diskBytes));
    }
    return {};
}

Sector FirstSector(int fd, const QString& shownImage, std::uint64_t* size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shownImage);
    }
    Sector first{};
    // A VMDK's descriptor in text may be shorter than a sector.
    const std::size_t tag = sizeof kVmdkDescriptor - 1;
    if (st.st_size >= off_t(tag) && st.st_size < 512 &&
        RetryOnInterrupt([&] { return ::pread(fd, first.data(), tag, 0); }) == ssize_t(tag) &&
        std::memcmp(first.data(), kVmdkDescriptor, tag) == 0) {
        *size = std::uint64_t(st.st_size);
        return first;
    }
    if (st.st_size < 512 || !ReadAt(fd, 0, first)) {
        RefuseTooShort(shownImage);
    }
    *size = std::uint64_t(st.st_size);
    return first;
}

} // namespace

DiskFormat DiskFormatOf(int fd, const QString& shownImage) {
    std::uint64_t size = 0;
    const Sector first = FirstSector(fd, shownImage, &size);
    return SignatureOf(fd, size, first, shownImage).format;
}

ImageLayout ReadImageLayout(int fd, const QString& shownImage) {
    std::uint64_t fileBytes = 0;
    const Sector first = FirstSector(fd, shownImage, &fileBytes);
    // What is probed ends where the disk does: before a VHD's footer. The
    // containers come here only as the raw disk that QEMU serves, so one
    // found here is a container inside a disk.
    const Signature signature = SignatureOf(fd, fileBytes, first, shownImage);
    if (signature.format != DiskFormat::Raw) {
        Refuse(shownImage,
               QStringLiteral("a %1 image inside a disk")
                   .arg(QString::fromLatin1(QemuDriver(signature.format))),
               kConvert);
    }
    const bool fixedVhd = signature.fixedVhd;
    const std::uint64_t size = signature.diskBytes;
    if (size < 512) {
        RefuseTooShort(shownImage);
    }
    if (std::optional<ImageLayout> volume = FatVolumeAt(fd, 0, size, shownImage)) {
        volume->partitionBytes = size;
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
        if (table == "dos") {
            const std::array<MbrPartition, 4> partitions = PrimaryPartitions(first);
            if (const std::optional<MbrPartition> chosen = ChosenPartition(partitions)) {
                const QString named = PartitionForMessage(shownImage, *chosen);
                if (IsExtendedPartitionType(chosen->type)) {
                    throw PlatformError(EMEDIUMTYPE,
                                        QStringLiteral("%1 is an extended partition, and the "
                                                       "disk has no primary FAT partition. "
                                                       "Korvane edits primary FAT partitions "
                                                       "only.")
                                            .arg(named));
                }
                if (chosen->bytes == 0) {
                    throw PlatformError(EIO, QStringLiteral("%1 is marked FAT but is empty. "
                                                            "Korvane does not write to it.")
                                                 .arg(named));
                }
                if (chosen->start + 512 > size) {
                    throw PlatformError(EIO, QStringLiteral("%1 lies beyond the image's end: the "
                                                            "image is cut short. Korvane does "
                                                            "not write to it.")
                                                 .arg(named));
                }
                if (std::optional<ImageLayout> volume =
                        FatVolumeAt(fd, chosen->start, size, shownImage)) {
                    volume->partition = chosen->number;
                    volume->partitionBytes = chosen->bytes;
                    volume->notWritable = PartitionNotWritable(shownImage, *chosen, partitions,
                                                               *volume, size, fixedVhd);
                    return *volume;
                }
                throw PlatformError(EIO, QStringLiteral("%1 is marked FAT, but holds no FAT "
                                                        "file system that Korvane can read.")
                                             .arg(named));
            }
            Refuse(shownImage, QStringLiteral("an MBR disk with no FAT partition"),
                   QStringLiteral("Korvane edits FAT file systems only."));
        }
    }
    Refuse(shownImage, QStringLiteral("a file that holds no FAT file system"),
           QStringLiteral("A drive's map entry that is a file must be a raw FAT image, an MBR "
                          "disk image with a FAT partition, a fixed VHD, or a qcow2, VHDX, "
                          "VDI, dynamic VHD or VMDK disk that holds one of these."));
}
