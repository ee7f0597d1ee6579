#pragma once

#include <QByteArray>
#include <QColor>

// Hand-made Windows bitmaps of 2 x 2 pixels, red and white in a chequer (the
// top-left pixel red), in each depth and compression the format has.
// TopDown8 stores its rows top row first, as a negative height says.
enum class BmpKind {
    Bits1,
    Bits4,
    Bits8,
    TopDown8,
    Rle4,
    Rle8,
    Bits16,
    Bits16Masks,
    Bits24,
    Bits32
};
QByteArray ChequerBmp(BmpKind kind);

// A bitmap header that claims a size, with no pixels behind it.
QByteArray BmpHeaderOnly(int width, int height);

// A picture of `width` x `height` in one colour, as a BMP file's bytes.
QByteArray PlainBmp(int width, int height, QColor colour);

// A GIF of one red pixel at the top left of a logical screen of `width` x
// `height`, the rest of it background; decoding gives the whole screen.
QByteArray RedPixelGif(int width, int height);
