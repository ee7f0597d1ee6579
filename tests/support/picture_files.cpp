/*
 * Builds picture files byte by byte, so that tests know exactly what a decoder is given. Bmp puts
 * the headers, palette or masks, and pixels together, and the chequer and header-only pictures go
 * through it. The GIF is written out by hand with the same little-endian helpers, while PlainBmp
 * leaves the encoding to Qt.
 */
#include "picture_files.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

namespace {

void Put16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xff)).append(char(v >> 8));
}
void Put32(QByteArray& out, quint32 v) {
    Put16(out, quint16(v & 0xffff));
    Put16(out, quint16(v >> 16));
}

QByteArray Bmp(int width, int height, int bits, int compression, const QByteArray& extra,
               const QByteArray& pixels) {
    QByteArray info;
    Put32(info, 40);
    // A negative height wraps to its two's complement form, so -2 is stored as 0xfffffffe, which
    // marks rows stored top first.
    Put32(info, quint32(width));
    Put32(info, quint32(height));
    Put16(info, 1);
    Put16(info, quint16(bits));
    Put32(info, quint32(compression));
    Put32(info, quint32(pixels.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, bits <= 8 ? 2 : 0);
    Put32(info, 0);
    QByteArray file("BM");
    // Pixels start after the 14-byte file header, the 40-byte info header and the extra bytes: 62
    // with a two-colour palette.
    const int offset = 14 + info.size() + extra.size();
    Put32(file, quint32(offset + pixels.size()));
    Put32(file, 0);
    Put32(file, quint32(offset));
    return file + info + extra + pixels;
}

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

} // namespace

QByteArray ChequerBmp(BmpKind kind) {
    // Palette: 0 red, 1 white (blue, green, red, reserved).
    const QByteArray palette = Bytes({0, 0, 255, 0, 255, 255, 255, 0});
    // Rows are stored bottom-up: the bottom row is white, red; the top red, white.
    switch (kind) {
    case BmpKind::Bits1:
        // The leftmost pixel is the highest bit: 0x80 begins 1, 0 and 0x40 begins 0, 1. Rows are
        // padded to four bytes.
        return Bmp(2, 2, 1, 0, palette, Bytes({0x80, 0, 0, 0, 0x40, 0, 0, 0}));
    case BmpKind::Bits4:
        return Bmp(2, 2, 4, 0, palette, Bytes({0x10, 0, 0, 0, 0x01, 0, 0, 0}));
    case BmpKind::Bits8:
        return Bmp(2, 2, 8, 0, palette, Bytes({1, 0, 0, 0, 0, 1, 0, 0}));
    case BmpKind::TopDown8:
        return Bmp(2, -2, 8, 0, palette, Bytes({0, 1, 0, 0, 1, 0, 0, 0}));
    case BmpKind::Rle8:
        // Pairs of count and index; 0, 0 ends a row and 0, 1 ends the bitmap.
        return Bmp(2, 2, 8, 1, palette, Bytes({1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1}));
    case BmpKind::Rle4:
        // A run alternates between the two halves of its byte, so 2, 0x10 gives index 1, then 0.
        return Bmp(2, 2, 4, 2, palette, Bytes({2, 0x10, 0, 0, 2, 0x01, 0, 0, 0, 1}));
    case BmpKind::Bits16: // 5-5-5
        return Bmp(2, 2, 16, 0, {}, Bytes({0xff, 0x7f, 0x00, 0x7c, 0x00, 0x7c, 0xff, 0x7f}));
    case BmpKind::Bits16Masks: { // 5-6-5 by bit fields
        QByteArray masks;
        Put32(masks, 0xf800);
        Put32(masks, 0x07e0);
        Put32(masks, 0x001f);
        return Bmp(2, 2, 16, 3, masks, Bytes({0xff, 0xff, 0x00, 0xf8, 0x00, 0xf8, 0xff, 0xff}));
    }
    case BmpKind::Bits24:
        // Two pixels take six bytes, so each row has two bytes of padding.
        return Bmp(2, 2, 24, 0, {},
                   Bytes({255, 255, 255, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}));
    case BmpKind::Bits32:
        return Bmp(2, 2, 32, 0, {},
                   Bytes({255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0}));
    }
    return {};
}

QByteArray BmpHeaderOnly(int width, int height) {
    return Bmp(width, height, 8, 0, Bytes({0, 0, 0, 0, 255, 255, 255, 0}), {});
}

QByteArray PlainBmp(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
}

// The pixel data packs three-bit codes from the lowest bit up: clear (4), index 0, end (5). That
// is 4 + 0 * 8 + 5 * 64 = 0x144, stored as 0x44, 0x01.
QByteArray RedPixelGif(int width, int height) {
    QByteArray gif("GIF89a");
    Put16(gif, quint16(width));
    Put16(gif, quint16(height));
    // A global table of two colours, red and white; the background is white.
    gif += Bytes({0x80, 1, 0, 0xff, 0, 0, 0xff, 0xff, 0xff});
    gif += ',';
    Put16(gif, 0);
    Put16(gif, 0);
    Put16(gif, 1);
    Put16(gif, 1);
    // No local table; LZW of the one index 0 with a minimum code size of 2.
    gif += Bytes({0, 2, 2, 0x44, 0x01, 0});
    gif += ';';
    return gif;
}
