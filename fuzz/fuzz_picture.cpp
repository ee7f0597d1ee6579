// The picture decoder over bytes made by others: whatever they hold, the
// answer is a picture within the largest side or a PlatformError, EINVAL for
// no picture, EFBIG for one too large, with a message that names the file as
// it is and gives a size beyond the largest side.
//
// The largest side is smaller here than the program's so that an input that
// claims a picture of the largest side still decodes in microseconds; the
// allocation limit follows it, so the same refusals are met far more often.

#include "fuzz_support.h"
#include "picture_decoder.h"
#include "platform_error.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QRegularExpression>

#include <cerrno>
#include <cstdlib>

namespace {

constexpr int kFuzzLargestSide = 512;
const QString kShown = QStringLiteral("\"c:\\fuzz%1.bmp\"");

void CheckTooLarge(const QString& description) {
    static const QRegularExpression sizeWords(
        QStringLiteral("^\"c:\\\\fuzz%1\\.bmp\" is a picture of (\\d+) x (\\d+) pixels, too "
                       "large to be a screen picture\\.$"));
    const QRegularExpressionMatch match = sizeWords.match(description);
    Check(match.hasMatch(), "a refusal for size that does not say so");
    Check(match.captured(1).toLongLong() > kFuzzLargestSide ||
              match.captured(2).toLongLong() > kFuzzLargestSide,
          "a picture refused for a size that fits");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The GIF and JPEG readers are plugins, which an application loads.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: at exit Qt's own globals may already be gone.
    static QGuiApplication* const app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SlowInputGuard guard;
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    try {
        const QImage picture = DecodePicture(device, kShown, kFuzzLargestSide);
        Check(!picture.isNull(), "an empty picture given as a picture");
        Check(picture.width() <= kFuzzLargestSide && picture.height() <= kFuzzLargestSide,
              "a picture beyond the largest side given");
    } catch (const PlatformError& error) {
        Check(error.number() == EINVAL || error.number() == EFBIG, "a refusal of another kind");
        if (error.number() == EFBIG) {
            CheckTooLarge(error.description());
        } else {
            Check(error.description().startsWith(kShown + QStringLiteral(" holds no picture")),
                  "a refusal that does not name the file as it is");
        }
    }
    return 0;
}
