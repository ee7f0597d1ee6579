/*
 * Gives the last name of the drive's root, followed by the volume label when the drive is an image
 * that has one; an unmapped letter gives nothing.
 */
#include "drive_file_system.h"

#include "image/image_drive.h"
#include "names/host_name.h"

QString DriveFileSystem::ImageDescription(char letter) const {
    const MappedDrive* drive = map_.find(letter);
    if (!drive) {
        return {};
    }
    const QString file = TextFromHostName(drive->root.filename().native());
    const auto* image =
        dynamic_cast<const ImageDrive*>(drives_[std::size_t(drive->letter - 'a')].get());
    const QString label = image ? image->volumeLabel() : QString();
    return label.isEmpty() ? file : file + QStringLiteral(", ") + label;
}
