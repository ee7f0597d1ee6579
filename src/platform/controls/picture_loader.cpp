#include "picture_loader.h"

#include "drive_file_system.h"
#include "platform_error.h"

#include <QFile>
#include <QImageReader>

#include <cerrno>

QImage LoadPictureFile(const DriveFileSystem& files, const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    const ResolvedPath file = files.Resolve(path);
    const QString shown = PathForMessage(file.drivePath());
    OpenedFile opened = files.OpenForReading(path);
    QFile device;
    device.open(opened.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    // Without a file name the format is decided by the content alone.
    QImageReader reader(&device);
    // Only the header is read here: a huge picture is refused before it is decoded.
    const QSize size = reader.size();
    if (size.width() > kLargestPictureSide || size.height() > kLargestPictureSide) {
        throw PlatformError(EFBIG, QStringLiteral("%1 is a picture of %2 x %3 pixels, too large "
                                                  "to be a screen picture.")
                                       .arg(shown)
                                       .arg(size.width())
                                       .arg(size.height()));
    }
    QImage picture = reader.read();
    if (picture.isNull()) {
        throw PlatformError(EINVAL,
                            QStringLiteral("%1 holds no picture that Korvane can show (%2).")
                                .arg(shown, reader.errorString()));
    }
    return picture;
}
