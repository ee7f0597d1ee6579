#include "host/disk_probe.h"

#include <cstring>
#include <limits>

DiskProbe ProbeRange(int fd, std::uint64_t offset, std::uint64_t size) {
    constexpr std::uint64_t kLargest = std::numeric_limits<blkid_loff_t>::max();
    DiskProbe probe(blkid_new_probe());
    if (!probe || offset > kLargest || size > kLargest - offset ||
        blkid_probe_set_device(probe.get(), fd, blkid_loff_t(offset), blkid_loff_t(size)) != 0) {
        return {};
    }
    return probe;
}

std::string ProbedValue(blkid_probe probe, const char* name) {
    const char* data = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data) {
        return {};
    }
    // The length counts the closing NUL; a label may hold a NUL of its own.
    return std::string(data, ::strnlen(data, length));
}

std::optional<ProbedFat> ProbeFat(int fd, std::uint64_t offset, std::uint64_t size) {
    const DiskProbe probe = ProbeRange(fd, offset, size);
    if (!probe) {
        return std::nullopt;
    }
    // FAT alone: a volume that another file system's probe also claims (an
    // ISO 9660 hybrid, say) is then never ambivalent, and nothing else is read.
    static char vfat[] = "vfat";
    static char* onlyFat[] = {vfat, nullptr};
    blkid_probe p = probe.get();
    if (blkid_probe_enable_partitions(p, 0) != 0 || blkid_probe_enable_superblocks(p, 1) != 0 ||
        blkid_probe_filter_superblocks_type(p, BLKID_FLTR_ONLYIN, onlyFat) != 0 ||
        blkid_probe_set_superblocks_flags(p, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL |
                                                 BLKID_SUBLKS_UUID | BLKID_SUBLKS_VERSION) != 0 ||
        blkid_do_safeprobe(p) != 0) {
        return std::nullopt;
    }
    const std::string type = ProbedValue(p, "TYPE");
    if (type != "vfat" && type != "msdos") {
        return std::nullopt;
    }
    const std::string version = ProbedValue(p, "VERSION");
    ProbedFat fat;
    fat.bits = version == "FAT12" ? 12 : version == "FAT16" ? 16 : version == "FAT32" ? 32 : 0;
    fat.label = ProbedValue(p, "LABEL");
    fat.uuid = ProbedValue(p, "UUID");
    return fat;
}
