#include "picture_loader.h"

#include "drive_file_system.h"
#include "platform_error.h"

#include <QFile>
#include <QImageReader>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

QImage LoadPictureFile(const DriveFileSystem& files, const QString& path) {
    if (path.isEmpty()) {
        return {};
    }
    const ResolvedPath file = files.Resolve(path);
    const QString shown = PathForMessage(file.drivePath());
    if (!file.exists()) {
        throw PlatformError(ENOENT, QStringLiteral("The file %1 does not exist.").arg(shown));
    }
    // Not blocking on open: a FIFO named by the user must not hang the window.
    const int fd = ::open(file.host().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    QFile device;
    device.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    if (S_ISDIR(st.st_mode)) {
        throw PlatformError(EISDIR, QStringLiteral("%1 is a directory, not a picture.").arg(shown));
    }
    if (!S_ISREG(st.st_mode)) {
        throw PlatformError(EINVAL, QStringLiteral("%1 is not an ordinary file.").arg(shown));
    }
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
