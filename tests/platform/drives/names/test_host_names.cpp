#include "fixture_drive.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// "%XX" for each byte: what an escaped part looks like.
QString Escapes(const QByteArray& bytes) {
    QString text;
    for (char b : bytes) {
        text +=
            QStringLiteral("%%1").arg(static_cast<unsigned char>(b), 2, 16, QChar(u'0')).toUpper();
    }
    return text;
}

bool IsSeparatorOrControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'\\' || c == u'/';
}

} // namespace

// Names that are not UTF-8 are common on old disks: they are shown with their
// odd bytes visible, and the text leads back to exactly those bytes.
class TestHostNames : public QObject {
    Q_OBJECT

  private slots:
    void showsOddBytesVisibly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QByteArray("LOGO.SYS") << QStringLiteral("LOGO.SYS");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9.bmp") << QStringLiteral("café.bmp");
        QTest::newRow("latin-1") << QByteArray("caf\xe9.bmp") << QStringLiteral("caf%E9.bmp");
        QTest::newRow("code page 437") << QByteArray("\x8e"
                                                     "BER.BMP")
                                       << QStringLiteral("%8EBER.BMP");
        QTest::newRow("a real U+FFFD")
            << QByteArray("caf\xef\xbf\xbd.bmp") << QStringLiteral("caf\uFFFD.bmp");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QStringLiteral("%C0%AF");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("%ED%A0%80");
        QTest::newRow("cut short") << QByteArray("a\xe2\x82") << QStringLiteral("a%E2%82");
        QTest::newRow("control") << QByteArray("a\nb") << QStringLiteral("a%0Ab");
        QTest::newRow("percent before hex") << QByteArray("100%41") << QStringLiteral("100%2541");
        QTest::newRow("percent before lower hex") << QByteArray("%e9") << QStringLiteral("%25e9");
        QTest::newRow("plain percent") << QByteArray("100%.bmp") << QStringLiteral("100%.bmp");

        // The separators: a name holding one is still one name.
        QTest::newRow("backslash") << QByteArray("a\\b.bmp") << QStringLiteral("a%5Cb.bmp");
        QTest::newRow("slash") << QByteArray("a/b.bmp") << QStringLiteral("a%2Fb.bmp");
        QTest::newRow("backslash, not ASCII")
            << QStringLiteral("caf\u00E9\\").toUtf8() << QStringLiteral("caf\u00E9%5C");
    }
    void showsOddBytesVisibly() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TextFromHostName(bytes.toStdString()), text);
        QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), bytes);
    }

    // Each byte alone, and inside a name: printable ASCII as itself, a
    // separator, a control and a lone byte of 0x80 or more as "%XX".
    void showsEveryByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        for (int b = 0; b < 256; ++b) {
            const QByteArray byte(1, char(b));
            const QString shown =
                b < 0x80 && !IsSeparatorOrControl(char32_t(b)) ? QString(QChar(b)) : Escapes(byte);
            const QByteArray hex = QByteArray::number(b, 16).rightJustified(2, '0');
            QTest::newRow(("alone " + hex).constData()) << byte << shown;
            QTest::newRow(("inside " + hex).constData())
                << QByteArray("a" + byte + "z.bmp")
                << QStringLiteral("a") + shown + QStringLiteral("z.bmp");
        }
    }
    void showsEveryByte() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TextFromHostName(bytes.toStdString()), text);
        QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), bytes);
    }

    // Any bytes: different names give different text, and the text gives
    // the bytes back.
    void roundTripsEveryName() {
        QRandomGenerator random(20261222);
        QSet<QString> texts;
        QSet<QByteArray> names;
        const char alphabet[] = {'%',    'A',    'e',    '9',    '\x7f', '\x80', '\xbf',
                                 '\xc3', '\xa9', '\xe2', '\x82', '\xac', '\xed', '\xf0',
                                 '\x9f', '\xff', '.',    '\\',   '/'};
        for (int i = 0; i < 20000; ++i) {
            QByteArray name;
            const int length = int(random.bounded(1, 7));
            for (int j = 0; j < length; ++j) {
                name += alphabet[random.bounded(int(sizeof alphabet))];
            }
            const QString text = TextFromHostName(name.toStdString());
            QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), name);
            if (!names.contains(name)) {
                QVERIFY2(!texts.contains(text), qPrintable(text));
                names.insert(name);
                texts.insert(text);
            }
        }
    }

    void showsHostPathsNameByName() {
        QCOMPARE(TextFromHostPath("/mnt/old pc/caf\xe9/a\\b"),
                 QStringLiteral("/mnt/old pc/caf%E9/a%5Cb"));
        QCOMPARE(TextFromHostPath("/"), QStringLiteral("/"));
        QCOMPARE(TextFromHostPath("relative"), QStringLiteral("relative"));
    }

    // The whole road with such a name: listed, found, installed, each time
    // that very file and never its look-alike.
    void aNameThatIsNotUtf8IsThatVeryFile() {
        FixtureDrive fixture;
        const fs::path c = fixture.path(QStringLiteral("c"));
        std::ofstream(c / "caf\xe9.bmp") << "latin-1";
        std::ofstream(c / "caf\xef\xbf\xbd.bmp") << "replacement";
        std::ofstream(c / "CAF\xe9.SYS") << "upper";
        const DriveFileSystem files = fixture.fileSystem();
        QCOMPARE(files.ListFiles(files.Resolve(QStringLiteral("c:\\")),
                                 FilePattern(QStringLiteral("caf*.bmp"))),
                 QStringList({"caf%E9.bmp", "caf\uFFFD.bmp"}));
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\CAF%E9.BMP")), QStringLiteral("caf%E9.bmp"));
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\caf%e9.sys")), QString());
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\caf%E9.sys")), QStringLiteral("CAF%E9.SYS"));
        files.CopyFile(QStringLiteral("c:\\caf%E9.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(fixture.read(QStringLiteral("c/logo.sys")), QByteArray("latin-1"));
        files.CopyFile(QStringLiteral("c:\\caf\uFFFD.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(fixture.read(QStringLiteral("c/logo.sys")), QByteArray("replacement"));
        try {
            files.CopyFile(QStringLiteral("c:\\caf%E9.gif"), QStringLiteral("c:\\logo.sys"));
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QVERIFY2(error.description().contains(QStringLiteral("c:\\caf%E9.gif")),
                     qPrintable(error.description()));
        }
    }
};

QTEST_GUILESS_MAIN(TestHostNames)
#include "test_host_names.moc"
