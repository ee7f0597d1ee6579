#include "host/volume_label.h"

#include "host/disk_probe.h"
#include "names/host_name.h"

QString FatVolumeLabel(int fd, std::uint64_t offset, std::uint64_t size) {
    const std::optional<ProbedFat> fat = ProbeFat(fd, offset, size);
    if (!fat || fat->label == "NO NAME") {
        return {};
    }
    return TextFromHostName(fat->label);
}
