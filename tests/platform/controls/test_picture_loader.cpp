#include "fixture_drive.h"
#include "picture_files.h"
#include "picture_loader.h"
#include "platform_error.h"

#include <QBuffer>
#include <QTest>

namespace {

QByteArray Encoded(const char* format) {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return bytes;
}

// A 1 x 1 GIF of one red pixel, written out by hand.
QByteArray RedGif() {
    return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00"
                      "\xff\x00\x00\xff\xff\xff"
                      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                      "\x02\x02\x44\x01\x00;",
                      35);
}

// 16-bit bitmaps keep 5 or 6 bits a channel, JPEG is lossy: near is enough.
const char* ColourName(QRgb pixel) {
    if (qRed(pixel) > 0xe0 && qGreen(pixel) < 0x20 && qBlue(pixel) < 0x20) {
        return "red";
    }
    if (qRed(pixel) > 0xe0 && qGreen(pixel) > 0xe0 && qBlue(pixel) > 0xe0) {
        return "white";
    }
    return "other";
}

} // namespace

Q_DECLARE_METATYPE(BmpKind)

class TestPictureLoader : public QObject {
    Q_OBJECT

    FixtureDrive fixture_;
    std::unique_ptr<DriveFileSystem> files_;

    QImage load(const QString& name, const QByteArray& bytes) {
        fixture_.write(QStringLiteral("c/") + name, bytes);
        return LoadPictureFile(*files_, QStringLiteral("c:\\") + name);
    }

  private slots:
    void initTestCase() {
        files_ = std::make_unique<DriveFileSystem>(fixture_.fileSystem());
        fixture_.makeDirectory(QStringLiteral("c/folder.bmp"));
    }

    void readsEveryBitmapDepth_data() {
        QTest::addColumn<BmpKind>("kind");
        QTest::newRow("1 bit") << BmpKind::Bits1;
        QTest::newRow("4 bits") << BmpKind::Bits4;
        QTest::newRow("8 bits") << BmpKind::Bits8;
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
        QCOMPARE(ColourName(picture.pixel(0, 0)), "red");
        QCOMPARE(ColourName(picture.pixel(1, 0)), "white");
        QCOMPARE(ColourName(picture.pixel(0, 1)), "white");
        QCOMPARE(ColourName(picture.pixel(1, 1)), "red");
    }

    void readsOtherFormatsByContentNotName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG") << QStringLiteral("p.png") << Encoded("PNG") << QSize(2, 2);
        QTest::newRow("JPEG") << QStringLiteral("j.jpg") << Encoded("JPEG") << QSize(2, 2);
        QTest::newRow("GIF") << QStringLiteral("g.gif") << RedGif() << QSize(1, 1);
        QTest::newRow("a screen file")
            << QStringLiteral("logo.sys") << ChequerBmp(BmpKind::Bits8) << QSize(2, 2);
        QTest::newRow("PNG named .bmp")
            << QStringLiteral("odd.bmp") << Encoded("PNG") << QSize(2, 2);
    }
    void readsOtherFormatsByContentNotName() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QImage picture = load(name, bytes);
        QCOMPARE(picture.size(), size);
        QCOMPARE(ColourName(picture.pixel(0, 0)), "red");
    }

    void theEmptyPathIsNoPicture() { QVERIFY(LoadPictureFile(*files_, QString()).isNull()); }

    void refuses_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("number");
        QTest::newRow("no picture")
            << QStringLiteral("text.bmp") << QByteArray("just text") << EINVAL;
        QTest::newRow("empty file") << QStringLiteral("empty.bmp") << QByteArray() << EINVAL;
        QTest::newRow("too large")
            << QStringLiteral("huge.bmp") << BmpHeaderOnly(10000, 9000) << EFBIG;
        QTest::newRow("missing") << QStringLiteral("none.bmp") << QByteArray() << ENOENT;
        QTest::newRow("directory") << QStringLiteral("folder.bmp") << QByteArray() << EISDIR;
    }
    void refuses() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, number);
        if (number == EINVAL || number == EFBIG) {
            fixture_.write(QStringLiteral("c/") + name, bytes);
        }
        try {
            LoadPictureFile(*files_, QStringLiteral("c:\\") + name);
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), number);
            QVERIFY2(error.description().contains(QStringLiteral("c:\\") + name),
                     qPrintable(error.description()));
        }
    }
};

QTEST_GUILESS_MAIN(TestPictureLoader)
#include "test_picture_loader.moc"
