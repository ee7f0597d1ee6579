#include "found_letters.h"

#include "names/host_name.h"

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::uint32_t Bit(char letter) {
    return std::uint32_t(1) << (letter - 'a');
}

// "/media/oldpc, label OLDPC", or the place alone where the disk has no label.
QString PlaceAndLabel(const fs::path& mountPoint, const QString& label) {
    QString text = TextFromHostPath(mountPoint.native());
    if (!label.isEmpty()) {
        text += QStringLiteral(", label %1").arg(label);
    }
    return text;
}

// A found disk's drive: on its mount point while it is mounted, else not
// ready, telling where it was.
MappedDrive FoundDiskDrive(char letter, const fs::path& mountPoint, const QString& label,
                           bool mounted) {
    MappedDrive drive;
    drive.letter = letter;
    drive.entry = mountPoint;
    drive.target = mountPoint;
    drive.root = mountPoint;
    const QString where = PlaceAndLabel(mountPoint, label);
    if (mounted) {
        drive.origin = QStringLiteral("found: the FAT disk mounted at %1").arg(where);
        return drive;
    }
    drive.origin = QStringLiteral("found: the FAT disk last mounted at %1").arg(where);
    // "..., label OLDPC, is not mounted": the label stands between commas.
    drive.notReady = QStringLiteral("the FAT disk last mounted at %1%2 is not mounted")
                         .arg(where, label.isEmpty() ? QString() : QStringLiteral(","));
    return drive;
}

} // namespace

std::vector<MappedDrive> LetterFoundDrives(std::vector<MappedDrive> mapDrives,
                                           const std::vector<FoundDrive>& found,
                                           LetterBook& letters) {
    using HeldDisk = LetterBook::HeldDisk;
    // Two mounts of one volume from one source are one disk; a disk known by
    // no serial is the same disk only at the same place.
    const auto sameDisk = [](const HeldDisk& held, const FoundDrive& disk) {
        if (held.source != disk.source || held.serial != disk.serial) {
            return false;
        }
        return !held.serial.isEmpty() || held.mountPoint == disk.mountPoint;
    };
    for (const MappedDrive& drive : mapDrives) {
        letters.held_ |= Bit(drive.letter);
    }
    std::vector<bool> placed(found.size(), false);
    const auto placeEveryMountOf = [&](const HeldDisk& held) {
        for (std::size_t i = 0; i < found.size(); ++i) {
            placed[i] = placed[i] || sameDisk(held, found[i]);
        }
    };

    std::vector<MappedDrive> drives;
    for (HeldDisk& held : letters.disks_) {
        std::optional<std::size_t> at;
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (placed[i] || !sameDisk(held, found[i])) {
                continue;
            }
            if (!at || found[i].mountPoint == held.mountPoint) {
                at = i;
            }
        }
        if (at) {
            held.mountPoint = found[*at].mountPoint;
            held.label = found[*at].label;
            placeEveryMountOf(held);
        }
        // While the disk is away nothing else may take its letter: a path on
        // it would silently reach another disk.
        MappedDrive drive =
            FoundDiskDrive(held.letter, held.mountPoint, held.label, at.has_value());
        const auto entry =
            std::find_if(mapDrives.begin(), mapDrives.end(),
                         [&](const MappedDrive& d) { return d.letter == held.letter; });
        if (entry != mapDrives.end()) {
            drive.mapEntryWaits = true;
            mapDrives.erase(entry);
        }
        drives.push_back(std::move(drive));
    }

    for (std::size_t i = 0; i < found.size(); ++i) {
        const FoundDrive& disk = found[i];
        const bool named =
            std::any_of(mapDrives.begin(), mapDrives.end(),
                        [&](const MappedDrive& d) { return d.root == disk.mountPoint; });
        if (placed[i] || named) {
            continue; // lettered already, or the map names it: the map's letter then
        }
        char letter = 'c';
        while (letter <= 'z' && (letters.held_ & Bit(letter)) != 0) {
            ++letter;
        }
        if (letter > 'z') {
            break;
        }
        letters.held_ |= Bit(letter);
        letters.disks_.push_back({letter, disk.source, disk.serial, disk.mountPoint, disk.label});
        placeEveryMountOf(letters.disks_.back());
        drives.push_back(FoundDiskDrive(letter, disk.mountPoint, disk.label, true));
    }

    drives.insert(drives.end(), std::make_move_iterator(mapDrives.begin()),
                  std::make_move_iterator(mapDrives.end()));
    std::sort(drives.begin(), drives.end(),
              [](const MappedDrive& a, const MappedDrive& b) { return a.letter < b.letter; });
    return drives;
}
