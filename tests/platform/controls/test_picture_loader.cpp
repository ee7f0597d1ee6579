/*
 * Writes small generated pictures to a fixture drive, loads them with LoadPictureFile and checks
 * size and colours, or the number and wording of the PlatformError thrown instead. The fixture is
 * written through host paths such as c/p.png, while the loader is given the drive path c:\p.png;
 * load() joins the two steps. The DriveFileSystem is made once, before the tests that read through
 * it. The last test leaves the drive aside and tries AllocationWatch directly on a QImageReader
 * with a low limit.
 */
#include "allocation_watch.h"
#include "fixture_drive.h"
#include "picture_files.h"
#include "picture_loader.h"
#include "platform_error.h"

#include <QBuffer>
#include <QImageReader>
#include <QTest>

namespace {

// Gives a solid red square as the bytes of an image file. The format name picks Qt's writer, and
// quality 100 keeps JPEG close enough to pure red for ColourName. A format without a writer gives
// an empty array.
QByteArray Encoded(const char* format, int side = 2) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes;
}

// 16-bit bitmaps keep 5 or 6 bits a channel, JPEG is lossy: near is enough.
const char* ColourName(QRgb pixel) {
    // The margins allow for lost low bits: a full 5-bit channel is 31, and 31 shifted left by 3 is
    // 248, still above 0xe0, which is 224.
    if (qRed(pixel) > 0xe0 && qGreen(pixel) < 0x20 && qBlue(pixel) < 0x20) {
        return "red";
    }
    if (qRed(pixel) > 0xe0 && qGreen(pixel) > 0xe0 && qBlue(pixel) > 0xe0) {
        return "white";
    }
    return "other";
}

} // namespace

// Test data columns store their values as meta types, so the enum has to be one before addColumn
// and QFETCH can carry it.
Q_DECLARE_METATYPE(BmpKind)

class TestPictureLoader : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;
    // Stays null until initTestCase fills it from the fixture.
    std::unique_ptr<DriveFileSystem> files_;

    // The name is used on both sides, in the host folder c and below c:\, so it must be valid in
    // both. A PlatformError from the loader passes through to the caller.
    QImage load(const QString& name, const QByteArray& bytes) {
        fixture_.write(QStringLiteral("c/") + name, bytes);
        return LoadPictureFile(*files_, QStringLiteral("c:\\") + name);
    }

  private slots:
    void initTestCase() {
        files_ = std::make_unique<DriveFileSystem>(fixture_.fileSystem());
        // A folder with a picture's name, for the "directory" row of refuses().
        fixture_.makeDirectory(QStringLiteral("c/folder.bmp"));
    }

    void readsEveryBitmapDepth_data() {
        QTest::addColumn<BmpKind>("kind");
        QTest::newRow("1 bit") << BmpKind::Bits1;
        QTest::newRow("4 bits") << BmpKind::Bits4;
        QTest::newRow("8 bits") << BmpKind::Bits8;
        QTest::newRow("8 bits, top-down") << BmpKind::TopDown8;
        QTest::newRow("RLE4") << BmpKind::Rle4;
        QTest::newRow("RLE8") << BmpKind::Rle8;
        QTest::newRow("16 bits") << BmpKind::Bits16;
        QTest::newRow("16 bits, bit fields") << BmpKind::Bits16Masks;
        QTest::newRow("24 bits") << BmpKind::Bits24;
        QTest::newRow("32 bits") << BmpKind::Bits32;
    }
    void readsEveryBitmapDepth() {
        QFETCH(BmpKind, kind);
        const QImage picture = load(QStringLiteral("chequer.bmp"), ChequerBmp(kind));
        QCOMPARE(picture.size(), QSize(2, 2));
        // Red lies on the diagonal from the top left. A picture read upside down or mirrored would
        // have white here, so the four pixels check the row order as well as the colours.
        QCOMPARE(ColourName(picture.pixel(0, 0)), "red");
        QCOMPARE(ColourName(picture.pixel(1, 0)), "white");
        QCOMPARE(ColourName(picture.pixel(0, 1)), "white");
        QCOMPARE(ColourName(picture.pixel(1, 1)), "red");
    }

    // The .sys and "PNG named .bmp" rows have extensions that do not tell the format; a loader
    // choosing its decoder by name would fail them.
    void readsOtherFormatsByContentNotName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG") << QStringLiteral("p.png") << Encoded("PNG") << QSize(2, 2);
        QTest::newRow("JPEG") << QStringLiteral("j.jpg") << Encoded("JPEG") << QSize(2, 2);
        QTest::newRow("GIF") << QStringLiteral("g.gif") << RedPixelGif(1, 1) << QSize(1, 1);
        QTest::newRow("a screen file")
            << QStringLiteral("logo.sys") << ChequerBmp(BmpKind::Bits8) << QSize(2, 2);
        QTest::newRow("PNG named .bmp")
            << QStringLiteral("odd.bmp") << Encoded("PNG") << QSize(2, 2);
        // Beyond Qt's default allocation limit, and just within the largest side.
        QTest::newRow("GIF as large as allowed")
            << QStringLiteral("large.gif") << RedPixelGif(kLargestPictureSide, kLargestPictureSide)
            << QSize(kLargestPictureSide, kLargestPictureSide);
    }
    void readsOtherFormatsByContentNotName() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QImage picture = load(name, bytes);
        QCOMPARE(picture.size(), size);
        QCOMPARE(ColourName(picture.pixel(0, 0)), "red");
    }

    // An empty path is answered with a null image and not with an exception, unlike a path to a
    // missing file.
    void theEmptyPathIsNoPicture() { QVERIFY(LoadPictureFile(*files_, QString()).isNull()); }

    // Each refusal for size names the picture as it is and gives the size
    // it would have, whether the header, the top-down flag or the GIF's
    // screen tells it.
    void refuses_data() {
        // The number is the errno value expected in the error. An empty size means that the error
        // need only name the file; otherwise the message must also state that size.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("size");
        // The smallest side that must be refused, used for both width and height.
        const int over = kLargestPictureSide + 1;
        QTest::newRow("no picture")
            << QStringLiteral("text.bmp") << QByteArray("just text") << EINVAL << QString();
        QTest::newRow("empty file")
            << QStringLiteral("empty.bmp") << QByteArray() << EINVAL << QString();
        // Not refused for its size: it fails only for want of pixels.
        QTest::newRow("header of the largest side")
            << QStringLiteral("edge.bmp") << BmpHeaderOnly(kLargestPictureSide, 1) << EINVAL
            << QString();
        QTest::newRow("too large") << QStringLiteral("huge.bmp") << BmpHeaderOnly(10000, 9000)
                                   << EFBIG << QStringLiteral("10000 x 9000");
        QTest::newRow("one pixel too wide") << QStringLiteral("wide.bmp") << BmpHeaderOnly(over, 1)
                                            << EFBIG << QStringLiteral("%1 x 1").arg(over);
        QTest::newRow("one pixel too tall GIF screen")
            << QStringLiteral("tall.gif") << RedPixelGif(1, over) << EFBIG
            << QStringLiteral("1 x %1").arg(over);
        // A negative height in a bitmap header marks rows stored from the top down; the message
        // must give it without the sign, as 30000.
        QTest::newRow("top-down, too tall")
            << QStringLiteral("down.bmp") << BmpHeaderOnly(1000, -30000) << EFBIG
            << QStringLiteral("1000 x 30000");
        QTest::newRow("GIF screen wider than its frame")
            << QStringLiteral("screen.gif") << RedPixelGif(65535, 512) << EFBIG
            << QStringLiteral("65535 x 512");
        // A GIF stores its screen sides in 16 bits, so this is the largest it can claim:
        // 4,294,836,225 pixels, more than a signed 32-bit integer holds.
        QTest::newRow("GIF screen beyond any allocation")
            << QStringLiteral("vast.gif") << RedPixelGif(65535, 65535) << EFBIG
            << QStringLiteral("65535 x 65535");
        // If the message were built by chained arg() calls, the %1 from the file name could be
        // replaced by a later value. The name must come out unchanged.
        QTest::newRow("a name that holds %1")
            << QStringLiteral("big%1.bmp") << BmpHeaderOnly(9000, 9000) << EFBIG
            << QStringLiteral("9000 x 9000");
        QTest::newRow("missing") << QStringLiteral("none.bmp") << QByteArray() << ENOENT
                                 << QString();
        QTest::newRow("directory")
            << QStringLiteral("folder.bmp") << QByteArray() << EISDIR << QString();
    }
    void refuses() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, number);
        QFETCH(QString, size);
        // The other rows must not write a file: ENOENT needs the name to be absent, and for EISDIR
        // the folder already stands there.
        if (number == EINVAL || number == EFBIG) {
            fixture_.write(QStringLiteral("c/") + name, bytes);
        }
        try {
            LoadPictureFile(*files_, QStringLiteral("c:\\") + name);
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            // Joined with + and not arg(), since a name may itself hold %1. For huge.bmp the
            // result is the quoted path, then "is a picture of 10000 x 9000 pixels" and the rest.
            const QString shown = QStringLiteral("\"c:\\") + name + u'"';
            const QString expected =
                size.isEmpty() ? shown
                               : shown + QStringLiteral(" is a picture of ") + size +
                                     QStringLiteral(" pixels, too large to be a screen picture.");
            // Only this part is required, so the error may say more before or after it.
            QVERIFY2(error.description().contains(expected), qPrintable(error.description()));
        }
    }

    // Qt tells of a refused allocation only in a warning; the watch hears it.
    void theAllocationWatchHearsARefusal() {
        QBuffer buffer;
        // At four bytes a pixel, 600 x 600 needs 1,440,000 bytes, above the limit of 1 MB set
        // below. The default side of 2 would fit and nothing would be refused.
        buffer.setData(Encoded("PNG", 600));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(1);
        // Has to exist before read(), because the warning is given during that call.
        AllocationWatch watch;
        QVERIFY(reader.read().isNull());
        QVERIFY(watch.refused());
    }
};

// Loading images needs no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestPictureLoader)
#include "test_picture_loader.moc"
