#pragma once

#include <QImage>
#include <QString>

class DriveFileSystem;

// The largest picture that is shown: far beyond any screen of the old
// machine, and small enough that decoding it cannot exhaust memory.
inline constexpr int kLargestPictureSide = 8192;

// Reads a picture for display: Windows bitmaps of every depth (RLE included),
// PNG, JPEG and GIF, recognised by their content, not their name, so the
// screen files themselves (".sys") preview. The empty path gives no picture.
// Raises PlatformError for a missing file, a directory, a file that holds no
// picture, and a picture too large to be a screen picture.
QImage LoadPictureFile(const DriveFileSystem& files, const QString& path);
