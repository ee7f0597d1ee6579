#include "picture_loader.h"

#include "drive_file_system.h"
#include "platform_error.h"

#include <QFile>

QImage LoadPictureFile(const DriveFileSystem& files, const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    const ResolvedPath file = files.Resolve(path);
    const QString shown = PathForMessage(file.drivePath());
    OpenedFile opened = files.OpenForReading(file);
    QFile device;
    device.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    // Without a file name the format is decided by the content alone.
    return DecodePicture(device, shown);
}
