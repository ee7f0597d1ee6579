#include "picture_loader.h"

#include "drive_file_system.h"
#include "platform_error.h"

#include <QFile>

QImage LoadPictureFile(const DriveFileSystem& files, const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    const ResolvedPath file = files.Resolve(path);
    return LoadPicture(files.OpenForReading(file), PathForMessage(file.drivePath()));
}

QImage LoadPicture(const OpenedFile& file, const QString& shown) {
    QFile device;
    device.open(file.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    // Without a file name the format is decided by the content alone.
    return DecodePicture(device, shown);
}
