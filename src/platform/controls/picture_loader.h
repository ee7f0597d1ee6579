#pragma once

#include "picture_decoder.h"

#include <QImage>
#include <QString>

class DriveFileSystem;
struct OpenedFile;

// Reads a picture for display: Windows bitmaps of every depth (RLE included),
// PNG, JPEG and GIF, recognised by their content, not their name, so the
// screen files themselves (".sys") preview. The empty path gives no picture.
// Raises PlatformError for a missing file, a directory, a file that holds no
// picture, and a picture wider or taller than
// kLargestPictureSide (DecodePicture).
QImage LoadPictureFile(const DriveFileSystem& files, const QString& path);

// The same for a file open already; `shown` names it in messages.
QImage LoadPicture(const OpenedFile& file, const QString& shown);
