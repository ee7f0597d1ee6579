#pragma once

#include <QImage>
#include <QString>

class QIODevice;

// The largest picture that is shown: far beyond any screen of the old
// machine, and small enough that decoding it cannot exhaust memory.
inline constexpr int kLargestPictureSide = 8192;

// Decodes the picture that `device` holds, its format recognised by content
// alone. `shown` names it in messages. A picture wider or taller than
// `largestSide`, by its header or by what decoding gives, is refused with
// EFBIG and its size; bytes that hold no picture with EINVAL.
QImage DecodePicture(QIODevice& device, const QString& shown,
                     int largestSide = kLargestPictureSide);
