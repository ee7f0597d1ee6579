#include "image_format.h"

#include "host/file_descriptor.h"
#include "platform_error.h"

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

unsigned Le16(const unsigned char* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}
std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t(Le16(p)) | std::uint32_t(Le16(p + 2)) << 16;
}
std::uint64_t Be64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}
std::uint32_t Be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool IsPowerOfTwo(unsigned v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// A FAT boot sector's BPB, when the sector holds a sane one: its bits and
// the volume's length in bytes.
struct FatVolume {
    int bits = 0;
    std::uint64_t bytes = 0;
};

FatVolume ParseBootSector(const Sector& s) {
    FatVolume volume;
    const unsigned bytesPerSector = Le16(&s[11]);
    const unsigned sectorsPerCluster = s[13];
    const unsigned reserved = Le16(&s[14]);
    const unsigned fats = s[16];
    const unsigned rootEntries = Le16(&s[17]);
    std::uint32_t total = Le16(&s[19]);
    std::uint32_t fatSectors = Le16(&s[22]);
    if (total == 0) {
        total = Le32(&s[32]);
    }
    if (fatSectors == 0) {
        fatSectors = Le32(&s[36]);
    }
    if ((s[0] != 0xEB && s[0] != 0xE9) || bytesPerSector < 512 || bytesPerSector > 4096 ||
        !IsPowerOfTwo(bytesPerSector) || !IsPowerOfTwo(sectorsPerCluster) || reserved == 0 ||
        fats == 0 || fats > 4 || total == 0 || fatSectors == 0 || (s[21] & 0xF0) != 0xF0) {
        return volume;
    }
    const std::uint64_t rootSectors = (rootEntries * 32ull + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t meta = reserved + std::uint64_t(fats) * fatSectors + rootSectors;
    if (meta >= total) {
        return volume;
    }
    const std::uint64_t clusters = (total - meta) / sectorsPerCluster;
    volume.bits = rootEntries == 0 && Le16(&s[22]) == 0 ? 32 : clusters < 4085 ? 12 : 16;
    volume.bytes = std::uint64_t(total) * bytesPerSector;
    return volume;
}

bool IsFatPartitionType(unsigned char type) {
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

} // namespace

ImageLayout ReadImageLayout(int fd, const QString& shownImage) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shownImage);
    }
    std::uint64_t size = std::uint64_t(st.st_size);
    Sector first{};
    if (size < 512 || !ReadAt(fd, 0, first)) {
        Refuse(shownImage, QStringLiteral("too short to hold a file system"),
               QStringLiteral("It may be damaged or cut short."));
    }
    if (std::memcmp(first.data(), "QFI\xfb", 4) == 0) {
        Refuse(shownImage, QStringLiteral("a qcow2 image"), kConvert);
    }
    if (Le32(&first[0x40]) == 0xbeda107f) {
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
    QString vhd;
    Sector last{};
    if (size >= 1024 && ReadAt(fd, size - 512, last) &&
        std::memcmp(last.data(), "conectix", 8) == 0) {
        const std::uint32_t type = Be32(&last[60]);
        if (type != 2) {
            Refuse(shownImage, QStringLiteral("a dynamic or differencing VHD image"), kConvert);
        }
        // A fixed VHD is a raw image with a footer that names its size.
        size = std::min(size - 512, Be64(&last[48]));
        vhd = QStringLiteral(" in a fixed VHD");
    }
    const bool signed55aa = first[510] == 0x55 && first[511] == 0xAA;
    ImageLayout layout;
    auto accept = [&](std::uint64_t offset, const Sector& boot, const QString& where) {
        const FatVolume volume = ParseBootSector(boot);
        if (volume.bits == 0) {
            return false;
        }
        if (offset + volume.bytes > size) {
            throw PlatformError(EIO, QStringLiteral("%1 is cut short: its FAT%2 volume needs %3 "
                                                    "bytes, but the image holds only %4. Korvane "
                                                    "does not write to it.")
                                         .arg(PathForMessage(shownImage))
                                         .arg(volume.bits)
                                         .arg(offset + volume.bytes)
                                         .arg(size));
        }
        layout.offset = offset;
        layout.volumeBytes = volume.bytes;
        layout.bits = volume.bits;
        layout.kind = QStringLiteral("FAT%1%2%3").arg(volume.bits).arg(where, vhd);
        return true;
    };
    if (signed55aa && accept(0, first, QStringLiteral(" volume"))) {
        return layout;
    }
    if (signed55aa) {
        const unsigned char* table = &first[446];
        bool protective = false;
        int chosen = -1;
        for (int i = 0; i < 4; ++i) {
            const unsigned char* e = table + 16 * i;
            protective = protective || e[4] == 0xEE;
            if (IsFatPartitionType(e[4]) && Le32(e + 12) != 0 &&
                (chosen < 0 || (e[0] == 0x80 && table[16 * chosen] != 0x80))) {
                chosen = i;
            }
        }
        if (protective) {
            Refuse(shownImage, QStringLiteral("a GPT disk"),
                   QStringLiteral("Korvane edits raw FAT volumes and MBR disks only."));
        }
        if (chosen >= 0) {
            const std::uint64_t start = std::uint64_t(Le32(table + 16 * chosen + 8)) * 512;
            Sector boot{};
            if (start + 512 > size || !ReadAt(fd, start, boot)) {
                throw PlatformError(EIO, QStringLiteral("%1 is cut short: its partition %2 lies "
                                                        "beyond its end. Korvane does not write "
                                                        "to it.")
                                             .arg(PathForMessage(shownImage))
                                             .arg(chosen + 1));
            }
            if (accept(start, boot,
                       QStringLiteral(" partition %1 of an MBR disk").arg(chosen + 1))) {
                return layout;
            }
            throw PlatformError(EIO, QStringLiteral("%1: partition %2 is marked FAT, but holds no "
                                                    "FAT file system that Korvane can read.")
                                         .arg(PathForMessage(shownImage))
                                         .arg(chosen + 1));
        }
        bool anyPartition = false;
        for (int i = 0; i < 4; ++i) {
            anyPartition = anyPartition || table[16 * i + 4] != 0;
        }
        if (anyPartition) {
            Refuse(shownImage, QStringLiteral("an MBR disk with no FAT partition"),
                   QStringLiteral("Korvane edits FAT file systems only."));
        }
    }
    Refuse(shownImage, QStringLiteral("a file that holds no FAT file system"),
           QStringLiteral("A drive's map entry that is a file must be a raw FAT image, an MBR "
                          "disk image with a FAT partition, or a fixed VHD."));
}
