/*
 * Turns libblkid's FAT findings into shown text; asking for the label alone runs the same probe
 * and drops the serial.
 */
#include "host/volume_label.h"

#include "host/disk_probe.h"
#include "names/host_name.h"

FatVolumeIdentity FatVolumeIdentityOf(int fd, std::uint64_t offset, std::uint64_t size) {
    const std::optional<ProbedFat> fat = ProbeFat(fd, offset, size);
    if (!fat) {
        return {};
    }
    FatVolumeIdentity identity;
    // A volume with this placeholder still gets its serial.
    if (fat->label != "NO NAME") {
        identity.label = TextFromHostName(fat->label);
    }
    identity.serial = TextFromHostName(fat->uuid);
    return identity;
}

QString FatVolumeLabel(int fd, std::uint64_t offset, std::uint64_t size) {
    return FatVolumeIdentityOf(fd, offset, size).label;
}
