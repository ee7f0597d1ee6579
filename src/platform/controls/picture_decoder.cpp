#include "picture_decoder.h"

#include "allocation_watch.h"
#include "platform_error.h"

#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cerrno>

namespace {

// The widest pixels Qt decodes into are 16 bits a channel with alpha.
constexpr qint64 kWidestPixelBytes = 8;

int AllocationLimitMb(int largestSide) {
    const qint64 bytes = qint64(largestSide) * largestSide * kWidestPixelBytes;
    return int((bytes + (1 << 20) - 1) >> 20);
}

// A GIF's frames are drawn onto its logical screen, and that screen, which
// the reader's size leaves out, is what decoding gives.
QSize GifScreen(const QByteArray& head) {
    if (head.size() < 10 || !(head.startsWith("GIF87a") || head.startsWith("GIF89a"))) {
        return {};
    }
    return QSize(qFromLittleEndian<quint16>(head.constData() + 6),
                 qFromLittleEndian<quint16>(head.constData() + 8));
}

// The header's size taken at face value: a bitmap stored top-down gives a
// negative height.
QSize ClaimedSize(QImageReader& reader, QIODevice& device) {
    const QSize header = reader.size();
    const QSize screen = GifScreen(device.peek(10));
    return QSize(std::max(std::abs(header.width()), screen.width()),
                 std::max(std::abs(header.height()), screen.height()));
}

PlatformError TooLarge(const QString& shown, QSize size) {
    return PlatformError(
        EFBIG, QStringLiteral("%1 is a picture of %2 x %3 pixels, too large "
                              "to be a screen picture.")
                   .arg(shown, QString::number(size.width()), QString::number(size.height())));
}

bool Fits(QSize size, int largestSide) {
    return size.width() <= largestSide && size.height() <= largestSide;
}

} // namespace

QImage DecodePicture(QIODevice& device, const QString& shown, int largestSide) {
    QImageReader reader(&device);
    // Qt's own default would refuse pictures well below the largest side;
    // this limit lets exactly those through that fit it.
    reader.setAllocationLimit(AllocationLimitMb(largestSide));
    const QSize claimed = ClaimedSize(reader, device);
    if (!Fits(claimed, largestSide)) {
        throw TooLarge(shown, claimed);
    }
    AllocationWatch watch;
    const QImage picture = reader.read();
    if (watch.refused()) {
        throw TooLarge(shown, claimed);
    }
    if (picture.isNull()) {
        throw PlatformError(EINVAL,
                            QStringLiteral("%1 holds no picture that Korvane can show (%2).")
                                .arg(shown, reader.errorString()));
    }
    if (!Fits(picture.size(), largestSide)) {
        throw TooLarge(shown, picture.size());
    }
    return picture;
}
