/*
 * Checks how stored name bytes become shown text and how such text leads back to the bytes. Tables
 * pin down single cases, and seeded random names and texts then test the rules that must hold for
 * combinations no table lists. Both directions are tested together, since the text is what later
 * calls get as a path. The later tests build on this: comparing without case, showing whole paths,
 * and finally listing, looking up and copying real files in a fixture drive by their shown names.
 */
#include "fixture_drive.h"
#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Lets a row spell a code point by its number, with the UTF-8 bytes worked out here.
QByteArray Utf8(const QString& text) {
    return text.toUtf8();
}

// Goes through UCS-4, as a code point above U+FFFF needs two QChars.
QString CodePointText(char32_t c) {
    return QString::fromUcs4(&c, 1);
}

// "%XX" for each byte: what an escaped part looks like.
QString Escapes(const QByteArray& bytes) {
    QString text;
    for (char b : bytes) {
        // The cast keeps a byte such as 0xE9 from being widened as a negative number. Of "%%1" the
        // first "%" stays and "%1" is replaced, so the byte gives "%e9" and then, in upper case,
        // "%E9".
        text +=
            QStringLiteral("%%1").arg(static_cast<unsigned char>(b), 2, 16, QChar(u'0')).toUpper();
    }
    return text;
}

// Takes in the C0 and C1 controls, DEL, both path separators, and the two Unicode separators that
// break a line or paragraph.
bool IsSeparatorOrControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == u'\\' || c == u'/' || c == 0x2028 ||
           c == 0x2029;
}

} // namespace

// Names are bytes from another machine. They are shown as they are stored but
// for what would hide or mislead, each such part visible as "%XX", and the
// text leads back to exactly those bytes.
class TestHostNames : public QObject {
    Q_OBJECT

  private slots:
    // Each row is read both ways: the bytes must show as the text, and the text must give the same
    // bytes back.
    void showsOddBytesVisibly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        auto row = [](const char* tag, const QByteArray& bytes, const QString& text) {
            QTest::newRow(tag) << bytes << text;
        };
        row("ascii", "LOGO.SYS", QStringLiteral("LOGO.SYS"));
        row("utf-8", "caf\xc3\xa9.bmp", QStringLiteral("café.bmp"));
        row("latin-1", "caf\xe9.bmp", QStringLiteral("caf%E9.bmp"));
        // The literal is cut in two because a C++ hex escape runs on over following hex digits and
        // would swallow the "BE".
        row("code page 437",
            "\x8e"
            "BER.BMP",
            QStringLiteral("%8EBER.BMP"));
        // This is valid UTF-8 and stands as it is. Bytes that cannot be decoded are not replaced
        // by U+FFFD, so the two kinds of name stay apart.
        row("a real U+FFFD", "caf\xef\xbf\xbd.bmp", QStringLiteral("caf\uFFFD.bmp"));
        // A lax decoder would read these two bytes as "/", which UTF-8 allows in its one-byte form
        // alone.
        row("overlong", "\xc0\xaf", QStringLiteral("%C0%AF"));
        // Decoded, this would be U+D800, one half of a surrogate pair, which UTF-8 does not allow.
        row("surrogate", "\xed\xa0\x80", QStringLiteral("%ED%A0%80"));
        // Decoded, this would be U+110000, one past the last code point.
        row("past U+10FFFF", "\xf4\x90\x80\x80", QStringLiteral("%F4%90%80%80"));
        // These bytes begin a sequence of three whose last byte is not there, so both are escaped
        // one by one.
        row("cut short", "a\xe2\x82", QStringLiteral("a%E2%82"));
        row("control", "a\nb", QStringLiteral("a%0Ab"));
        // Valid UTF-8 for U+0085, so here it is the meaning and not the encoding that calls for
        // the escape. Both bytes of the character are escaped.
        row("C1 control",
            "a\xc2\x85"
            "b",
            QStringLiteral("a%C2%85b"));

        // What draws as nothing, or turns the text around.
        row("byte order mark", Utf8(QStringLiteral("o\uFEFFk.bmp")),
            QStringLiteral("o%EF%BB%BFk.bmp"));
        row("zero-width space", Utf8(QStringLiteral("o\u200Bk")), QStringLiteral("o%E2%80%8Bk"));
        row("zero-width joiner", Utf8(QStringLiteral("o\u200Dk")), QStringLiteral("o%E2%80%8Dk"));
        row("soft hyphen", Utf8(QStringLiteral("o\u00ADk")), QStringLiteral("o%C2%ADk"));
        row("grapheme joiner", Utf8(QStringLiteral("o\u034Fk")), QStringLiteral("o%CD%8Fk"));
        row("Hangul filler", Utf8(QStringLiteral("o\u3164k")), QStringLiteral("o%E3%85%A4k"));
        // The heart stays and the selector behind it is made visible; a name with it and one
        // without would otherwise look alike.
        row("variation selector 16", Utf8(QStringLiteral("\u2764\uFE0F.bmp")),
            QStringLiteral("\u2764%EF%B8%8F.bmp"));
        row("Mongolian vowel separator", Utf8(QStringLiteral("o\u180Ek")),
            QStringLiteral("o%E1%A0%8Ek"));
        // Being ignorable is a property of its own: this code point has no character assigned, yet
        // it counts as one that draws as nothing.
        row("unassigned, yet ignorable", Utf8(QStringLiteral("o\u2065k")),
            QStringLiteral("o%E2%81%A5k"));
        row("shorthand overlap", Utf8(QStringLiteral("o\U0001BCA0k")),
            QStringLiteral("o%F0%9B%B2%A0k"));
        row("musical begin beam", Utf8(QStringLiteral("o\U0001D173k")),
            QStringLiteral("o%F0%9D%85%B3k"));
        row("language tag", Utf8(QStringLiteral("o\U000E0001k")), QStringLiteral("o%F3%A0%80%81k"));
        row("variation selector 17", Utf8(QStringLiteral("o\U000E0100k")),
            QStringLiteral("o%F3%A0%84%80k"));
        // The upper edge of the ignorable range; the row further down for U+E1000 is the next code
        // point and stands as it is.
        row("last ignorable", Utf8(QStringLiteral("o\U000E0FFFk")),
            QStringLiteral("o%F3%A0%BF%BFk"));
        // Drawn unescaped, the part after the override runs backwards and the name looks like
        // "evilexe.bmp".
        row("right-to-left override", Utf8(QStringLiteral("evil\u202Epmb.exe")),
            QStringLiteral("evil%E2%80%AEpmb.exe"));
        row("right-to-left mark", Utf8(QStringLiteral("a\u200Fb")), QStringLiteral("a%E2%80%8Fb"));
        row("Arabic letter mark", Utf8(QStringLiteral("a\u061Cb")), QStringLiteral("a%D8%9Cb"));
        row("isolates", Utf8(QStringLiteral("\u2066a\u2069")),
            QStringLiteral("%E2%81%A6a%E2%81%A9"));
        // Their neighbours are shown as they are.
        row("not ignorable: hair space, hyphen", Utf8(QStringLiteral("a\u200A\u2010b")),
            QStringLiteral("a\u200A\u2010b"));
        // A format character, but not an ignorable one, so the general category alone cannot
        // decide what to escape.
        row("not ignorable: annotation anchor", Utf8(QStringLiteral("a\uFFF9b")),
            QStringLiteral("a\uFFF9b"));
        row("not ignorable: past the tags", Utf8(QStringLiteral("a\U000E1000b")),
            QStringLiteral("a\U000E1000b"));

        // The separators: a name holding one is still one name.
        row("backslash", "a\\b.bmp", QStringLiteral("a%5Cb.bmp"));
        row("slash", "a/b.bmp", QStringLiteral("a%2Fb.bmp"));
        // The same rule in a name that is not plain ASCII: the letter stays and the backslash is
        // still escaped.
        row("backslash, not ASCII", Utf8(QStringLiteral("caf\u00E9\\")),
            QStringLiteral("caf\u00E9%5C"));

        // Decomposed: its marks visible, so it never looks like the composed.
        row("NFC", Utf8(QStringLiteral("caf\u00E9.bmp")), QStringLiteral("caf\u00E9.bmp"));
        // "e" and U+0301 compose to "é", so this name is not in NFC. The mark's two bytes CC 81
        // are escaped and the "e" stays.
        row("NFD", Utf8(QStringLiteral("cafe\u0301.bmp")), QStringLiteral("cafe%CC%81.bmp"));
        row("NFD, two marks", Utf8(QStringLiteral("e\u0323\u0302")),
            QStringLiteral("e%CC%A3%CC%82"));
        // "x" composes with neither mark, but in NFC the dot below comes before the acute, so the
        // order alone puts the name out of NFC.
        row("marks out of order", Utf8(QStringLiteral("x\u0301\u0323")),
            QStringLiteral("x%CC%81%CC%A3"));
        // U+212B itself normalises to another letter, which puts the whole name out of NFC. So the
        // mark on the "x" is escaped, though the same pair stands unescaped in the next row.
        row("every mark of a name not in NFC", Utf8(QStringLiteral("\u212Bx\u0301")),
            QStringLiteral("\u212Bx%CC%81"));
        row("a mark in NFC", Utf8(QStringLiteral("x\u0301.bmp")), QStringLiteral("x\u0301.bmp"));

        // A "%" is escaped only where it would read as an escape.
        row("plain percent", "100%.bmp", QStringLiteral("100%.bmp"));
        // Byte 0x41 is "A", which is not shown as an escape, so "%41" in a text can mean only its
        // three characters.
        row("percent before hex that needs no escape", "100%41.bmp", QStringLiteral("100%41.bmp"));
        // Showing writes its hex in upper case, so lower-case digits do not read as an escape.
        row("percent before lower hex", "%e9", QStringLiteral("%e9"));
        // Left alone, "x%E9" would read back as "x" and the byte E9. With the "%" as "%25" it
        // gives back its four characters.
        row("percent before an escape's hex", "x%E9", QStringLiteral("x%25E9"));
        row("percent before a separator's hex", "%2F", QStringLiteral("%252F"));
        row("percent before a BOM's hex", "o%EF%BB%BFk", QStringLiteral("o%25EF%25BB%25BFk"));
        // The bytes C3 A9 make a plain "é", which is shown as the letter, so this spelling is not
        // an escape.
        row("percent before hex of a plain UTF-8 letter", "caf%C3%A9", QStringLiteral("caf%C3%A9"));
        row("percent before a mark's hex in NFC", "x%CC%81", QStringLiteral("x%CC%81"));
        // After "x" the mark would have stood as it is, but after "e" it would have been escaped.
        // So here the digits do read as an escape and the "%" must give way.
        row("percent before a mark's hex not in NFC", "e%CC%81", QStringLiteral("e%25CC%2581"));
        // Decoded, this would be "100%", and that name is shown without an escape, so the text can
        // stand as the name's own.
        row("escaped percent", "100%25", QStringLiteral("100%25"));
        // The first "%" has no hex digits behind it and stands; only the second one starts what
        // would be an escape.
        row("percent twice", "%%E9", QStringLiteral("%%25E9"));
        // The byte E9 needs its escape, and a text is decoded as a whole or not at all.
        // "100%41%E9" would not be the text of any name decoded from it, so it would be taken as
        // it stands and the byte lost. Hence the "%" before "41" is escaped as well.
        row("percent beside an escaped part", "100%41\xe9", QStringLiteral("100%2541%E9"));
        // One hex digit is not enough for an escape.
        row("percent at the end", "ab%4", QStringLiteral("ab%4"));
    }
    void showsOddBytesVisibly() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(TextFromHostName(bytes.toStdString()), text);
        QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), bytes);
    }

    // One or two code points of every general category, in a name.
    void showsEachCategory_data() {
        QTest::addColumn<uint>("codePoint");
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("before"); // what the mark sits on
        QTest::addColumn<bool>("escaped");
        // The code point follows an "a" unless the row names another base, which matters for
        // marks, as they may compose with what they sit on.
        auto row = [](const char* tag, char32_t c, QChar::Category category, bool escaped,
                      const QString& before = QStringLiteral("a")) {
            QTest::newRow(tag) << uint(c) << int(category) << before << escaped;
        };
        row("Lu A", U'A', QChar::Letter_Uppercase, false);
        row("Lu Ä", 0xC4, QChar::Letter_Uppercase, false);
        row("Ll é", 0xE9, QChar::Letter_Lowercase, false);
        row("Lt Dž", 0x1C5, QChar::Letter_Titlecase, false);
        row("Lm ʰ", 0x2B0, QChar::Letter_Modifier, false);
        row("Lo 中", 0x4E2D, QChar::Letter_Other, false);
        row("Lo alef", 0x5D0, QChar::Letter_Other, false);
        // On an "e" the same mark would be escaped, since that pair composes.
        row("Mn on a letter it does not compose with", 0x301, QChar::Mark_NonSpacing, false,
            QStringLiteral("x"));
        row("Mc visarga", 0x903, QChar::Mark_SpacingCombining, false, QStringLiteral("\u0915"));
        row("Me enclosing circle", 0x20DD, QChar::Mark_Enclosing, false);
        row("Nd 3", U'3', QChar::Number_DecimalDigit, false);
        row("Nd Arabic-Indic 3", 0x663, QChar::Number_DecimalDigit, false);
        row("Nl roman one", 0x2160, QChar::Number_Letter, false);
        row("No one half", 0xBD, QChar::Number_Other, false);
        row("Pc _", U'_', QChar::Punctuation_Connector, false);
        row("Pc undertie", 0x203F, QChar::Punctuation_Connector, false);
        row("Pd -", U'-', QChar::Punctuation_Dash, false);
        row("Pd em dash", 0x2014, QChar::Punctuation_Dash, false);
        row("Ps (", U'(', QChar::Punctuation_Open, false);
        row("Ps corner bracket", 0x300C, QChar::Punctuation_Open, false);
        row("Pe )", U')', QChar::Punctuation_Close, false);
        row("Pe corner bracket", 0x300D, QChar::Punctuation_Close, false);
        row("Pi «", 0xAB, QChar::Punctuation_InitialQuote, false);
        row("Pf »", 0xBB, QChar::Punctuation_FinalQuote, false);
        row("Po !", U'!', QChar::Punctuation_Other, false);
        row("Po middle dot", 0xB7, QChar::Punctuation_Other, false);
        row("Sm +", U'+', QChar::Symbol_Math, false);
        row("Sm minus", 0x2212, QChar::Symbol_Math, false);
        row("Sc $", U'$', QChar::Symbol_Currency, false);
        row("Sc euro", 0x20AC, QChar::Symbol_Currency, false);
        row("Sk ^", U'^', QChar::Symbol_Modifier, false);
        row("Sk skin tone", 0x1F3FB, QChar::Symbol_Modifier, false);
        row("So copyright", 0xA9, QChar::Symbol_Other, false);
        row("So grinning face", 0x1F600, QChar::Symbol_Other, false);
        row("Zs space", U' ', QChar::Separator_Space, false);
        row("Zs no-break space", 0xA0, QChar::Separator_Space, false);
        // Of the separators, the line and paragraph ones are escaped because they would break the
        // text; spaces are left alone.
        row("Zl line separator", 0x2028, QChar::Separator_Line, true);
        row("Zp paragraph separator", 0x2029, QChar::Separator_Paragraph, true);
        row("Cc tab", U'\t', QChar::Other_Control, true);
        row("Cc C1 next line", 0x85, QChar::Other_Control, true);
        row("Cc DEL", 0x7F, QChar::Other_Control, true);
        // This format character is drawn, while the soft hyphen in the next row, of the same
        // category, is ignorable and gets escaped.
        row("Cf Arabic number sign", 0x600, QChar::Other_Format, false);
        row("Cf soft hyphen, ignorable", 0xAD, QChar::Other_Format, true);
        row("Co private use", 0xE000, QChar::Other_PrivateUse, false);
        row("Co private use, plane 15", 0xF0000, QChar::Other_PrivateUse, false);
        // Neither a missing assignment nor being a noncharacter is a reason to escape: both encode
        // as valid UTF-8 and are not on the ignorable list.
        row("Cn unassigned", 0x378, QChar::Other_NotAssigned, false);
        row("Cn noncharacter", 0xFFFF, QChar::Other_NotAssigned, false);
    }
    void showsEachCategory() {
        QFETCH(uint, codePoint);
        QFETCH(int, category);
        QFETCH(QString, before);
        QFETCH(bool, escaped);
        // Checks the row itself against Qt's Unicode data first, so a code point filed under the
        // wrong category fails here and not as a fault in the text.
        QCOMPARE(int(QChar::category(char32_t(codePoint))), category);
        const QString c = CodePointText(char32_t(codePoint));
        const QByteArray bytes = Utf8(before + c + QStringLiteral(".bmp"));
        // Only the middle part may change; the base before it and the suffix must come through as
        // they are.
        const QString text = before + (escaped ? Escapes(c.toUtf8()) : c) + QStringLiteral(".bmp");
        QCOMPARE(TextFromHostName(bytes.toStdString()), text);
        QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), bytes);
    }

    // Each byte alone, and inside a name: printable ASCII as itself, a
    // separator, a control and a lone byte of 0x80 or more as "%XX".
    void showsEveryByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // Two rows for each byte value, tagged with its two hex digits, 512 in all.
        for (int b = 0; b < 256; ++b) {
            const QByteArray byte(1, char(b));
            // A byte of 0x80 or more is not valid UTF-8 on its own, so it is escaped whatever it
            // might mean elsewhere. For 0x25 the text stays "%" in both rows: alone it has nothing
            // behind it, and inside a name the "z" is no hex digit.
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

    // Typed text that no name is shown as: a "%XX" is an escape only where
    // showing would have written one, else the text is taken as it stands.
    void readsTypedText_data() {
        // These rows go one way only, from text to bytes. Several of the texts would come back in
        // another form: a typed byte order mark, for one, is shown as an escape.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        auto row = [](const char* tag, const QString& text, const QByteArray& bytes) {
            QTest::newRow(tag) << text << bytes;
        };
        row("an escape that a letter needs not", QStringLiteral("100%41.bmp"), "100%41.bmp");
        row("lower-case hex", QStringLiteral("caf%e9.bmp"), "caf%e9.bmp");
        // The text stays three characters, so dots cannot be brought in through escapes, neither
        // "." here nor ".." in the next row.
        row("an escaped dot", QStringLiteral("%2E"), "%2E");
        row("escaped dots", QStringLiteral("%2E%2E"), "%2E%2E");
        // "%2F" alone would be read as a slash, but the dots beside it need no escape. The text is
        // therefore no name's shown form, and none of it is decoded.
        row("an escaped dot before a slash", QStringLiteral("%2E%2E%2Foutside"),
            "%2E%2E%2Foutside");
        row("a plain letter's UTF-8", QStringLiteral("caf%C3%A9"), "caf%C3%A9");
        row("a mark that needs no escape there", QStringLiteral("x%CC%81"), "x%CC%81");
        // The same rule without separators: the needless "%41" keeps "%E9" from being read, and
        // the name is the six typed characters.
        row("one escape needed, one not", QStringLiteral("%41%E9"), "%41%E9");
        // Showing would have written the mark as "%CC%81", but typed in this form the text is
        // simply turned into UTF-8.
        row("decomposed, as typed", QStringLiteral("cafe\u0301"),
            Utf8(QStringLiteral("cafe\u0301")));
        row("a byte order mark, as typed", QStringLiteral("o\uFEFFk"),
            Utf8(QStringLiteral("o\uFEFFk")));
        row("a backslash, as typed", QStringLiteral("a\\b"), "a\\b");
    }
    void readsTypedText() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), bytes);
    }

    // Any bytes: different names give different text, the text gives the
    // bytes back, and it holds nothing that draws as nothing or splits a
    // path.
    void roundTripsEveryName() {
        // A fixed seed, so a failing name turns up again in the next run.
        QRandomGenerator random(20261222);
        QSet<QString> texts;
        QSet<QByteArray> names;
        // The pieces can join into whole characters (C3 A9, E2 82 AC), into broken ones, and into
        // "%" with hex digits that look like escapes. The last three are whole code points that
        // call for an escape in some or all places.
        const QList<QByteArray> alphabet = {"%",
                                            "A",
                                            "e",
                                            "E",
                                            "9",
                                            "2",
                                            "5",
                                            "F",
                                            "C",
                                            "\x7f",
                                            "\x80",
                                            "\xbf",
                                            "\xc3",
                                            "\xa9",
                                            "\xe2",
                                            "\x82",
                                            "\xac",
                                            "\xed",
                                            "\xf0",
                                            "\x9f",
                                            "\xff",
                                            ".",
                                            "\\",
                                            "/",
                                            "\xcc\x81" /* combining acute */,
                                            "\xef\xbb\xbf" /* byte order mark */,
                                            "\xe2\x80\xae" /* right-to-left override */};
        for (int i = 0; i < 20000; ++i) {
            QByteArray name;
            // The upper bound is left out, so a name has one to six pieces.
            const int length = int(random.bounded(1, 7));
            for (int j = 0; j < length; ++j) {
                name += alphabet[random.bounded(int(alphabet.size()))];
            }
            const QString text = TextFromHostName(name.toStdString());
            QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), name);
            // Walks whole code points and not the halves of surrogate pairs, so a character is
            // judged by its real value.
            for (char32_t c : text.toUcs4()) {
                QVERIFY2(!IsSeparatorOrControl(c) && c != 0xFEFF && c != 0x202E, qPrintable(text));
            }
            // Short names are drawn more than once. The text is compared with the earlier ones
            // only for a name not seen before, since a repeated name rightly gives a text that is
            // already there.
            if (!names.contains(name)) {
                QVERIFY2(!texts.contains(text), qPrintable(text));
                names.insert(name);
                texts.insert(text);
            }
        }
    }

    // A name whose every part stands as stored, "%" and hex digits among them
    // ("%2525E9" reads as an escape only after three rounds of decoding): its
    // "%" are escaped exactly when the name, shown as it is, would read back
    // as other bytes.
    void escapesAPercentOnlyWhereItMust() {
        QRandomGenerator random(20261224);
        // Each piece is valid UTF-8 and needs no escape of its own, so a change in the shown text
        // can come only from the "%" rule.
        const QList<QByteArray> alphabet = {"%", "2", "5", "E", "9",
                                            "4", "1", "C", "x", "\xc3\xa9"};
        int escaped = 0;
        for (int i = 0; i < 50000; ++i) {
            QByteArray name;
            const int length = int(random.bounded(1, 12));
            for (int j = 0; j < length; ++j) {
                name += alphabet[random.bounded(int(alphabet.size()))];
            }
            // Loses nothing, as the name is valid UTF-8, so it can stand for the name shown with
            // no escape at all.
            const QString asStored = QString::fromUtf8(name);
            const QString text = TextFromHostName(name.toStdString());
            const bool readsBack = HostNameFromText(asStored) == name.toStdString();
            // Tests both sides at once: a "%" left alone where it misleads fails, and so does one
            // escaped without need. "%E9" reads back as one byte and must change; "%41" reads back
            // as itself and must not.
            QCOMPARE(text == asStored, readsBack);
            QCOMPARE(QByteArray::fromStdString(HostNameFromText(text)), name);
            escaped += text != asStored;
        }
        // Makes sure that the random names did reach the case where a "%" is escaped; otherwise
        // the comparison above could pass on easy names alone.
        QVERIFY(escaped > 100);
    }

    // Any text: its escapes are read only where it is a name's very text;
    // otherwise it is taken as it stands.
    void readsEveryTextOneWay() {
        QRandomGenerator random(20261223);
        // Besides "%" and hex digits there are a composed letter, a combining mark and a byte
        // order mark, so some texts hold what showing would have escaped.
        const QList<QString> alphabet = {
            QStringLiteral("%"), QStringLiteral("2"),      QStringLiteral("5"),
            QStringLiteral("E"), QStringLiteral("9"),      QStringLiteral("C"),
            QStringLiteral("F"), QStringLiteral("e"),      QStringLiteral("x"),
            QStringLiteral("é"), QStringLiteral("\u0301"), QStringLiteral("\uFEFF")};
        for (int i = 0; i < 20000; ++i) {
            QString text;
            const int length = int(random.bounded(1, 10));
            for (int j = 0; j < length; ++j) {
                text += alphabet[random.bounded(int(alphabet.size()))];
            }
            const std::string bytes = HostNameFromText(text);
            // "%E9" meets the first condition: it gives the byte E9, which is shown as "%E9". An
            // "e" with a typed U+0301 meets the second: its bytes are its own UTF-8, though they
            // would be shown with an escape.
            QVERIFY2(TextFromHostName(bytes) == text ||
                         QByteArray::fromStdString(bytes) == text.toUtf8(),
                     qPrintable(text));
        }
    }

    // Without regard to case, letters alone may differ: never an escape and
    // the hex digits that spell it, nor a composed letter and a decomposed.
    void comparesOnlyLettersWithoutCase_data() {
        QTest::addColumn<QByteArray>("a");
        QTest::addColumn<QByteArray>("b");
        QTest::addColumn<bool>("equal");
        auto row = [](const char* tag, const QByteArray& a, const QByteArray& b, bool equal) {
            QTest::newRow(tag) << a << b << equal;
        };
        row("odd bytes, other case", "caf\xe9.bmp", "CAF\xe9.BMP", true);
        row("non-ASCII, other case", Utf8(QStringLiteral("\u00C4pfel")),
            Utf8(QStringLiteral("\u00E4PFEL")), true);
        // The first name is shown as "caf%E9.bmp", and lower-casing that text would give exactly
        // the second name. The key must keep the two apart.
        row("an escape and its hex in lower case", "caf\xe9.bmp", "caf%e9.bmp", false);
        row("an escape and its hex", "caf\xe9.bmp", "caf%E9.bmp", false);
        row("a backslash and its hex", Utf8(QStringLiteral("\u00E9\\")),
            Utf8(QStringLiteral("\u00E9%5c")), false);
        // In both names the "%" and the digits are stored characters, so "e" and "E" are letters
        // here and may differ in case.
        row("percent before hex, other case", Utf8(QStringLiteral("\u00E9%e9")),
            Utf8(QStringLiteral("\u00C9%E9")), true);
        // Folding case must not normalise: these are two files in the folder, although they may be
        // drawn alike.
        row("composed and decomposed", Utf8(QStringLiteral("caf\u00E9")),
            Utf8(QStringLiteral("cafe\u0301")), false);
        row("an invisible mark", Utf8(QStringLiteral("\u00E9ok")),
            Utf8(QStringLiteral("\u00E9o\uFEFFk")), false);
    }
    void comparesOnlyLettersWithoutCase() {
        QFETCH(QByteArray, a);
        QFETCH(QByteArray, b);
        QFETCH(bool, equal);
        QCOMPARE(EqualWithoutCase(a.toStdString(), b.toStdString()), equal);
        std::string keyA;
        std::string keyB;
        // When no folded key is made, the name's own bytes serve as its key, and the test falls
        // back to them in the same way.
        if (!FoldedSortKey(a.toStdString(), keyA)) {
            keyA = a.toStdString();
        }
        if (!FoldedSortKey(b.toStdString(), keyB)) {
            keyB = b.toStdString();
        }
        // The keys must agree with the direct comparison, or a sorted list and a lookup would
        // differ on which names are the same.
        QCOMPARE(keyA == keyB, equal);
    }

    // The slashes between the names stay, while the backslash inside a name is escaped. The root
    // alone and a path with no slash come out unchanged.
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
        // Three look-alikes: a lone byte E9, a real U+FFFD, and the byte again in an upper-case
        // name. A decoder that put U+FFFD for bad bytes would give the first two the same text.
        // Each stream is a temporary that closes at the end of its line, so the contents are
        // written before the files are read.
        std::ofstream(c / "caf\xe9.bmp") << "latin-1";
        std::ofstream(c / "caf\xef\xbf\xbd.bmp") << "replacement";
        std::ofstream(c / "CAF\xe9.SYS") << "upper";
        const DriveFileSystem files = fixture.fileSystem();
        // The ".SYS" file does not fit the pattern. "%" sorts before U+FFFD, which gives the order
        // of the other two.
        QCOMPARE(files.ListFiles(files.Resolve(QStringLiteral("c:\\")),
                                 FilePattern(QStringLiteral("caf*.bmp"))),
                 QStringList({"caf%E9.bmp", "caf\uFFFD.bmp"}));
        // Asked for with an upper-case suffix, the file is found without regard to case and comes
        // back in its stored spelling.
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\CAF%E9.BMP")), QStringLiteral("caf%E9.bmp"));
        // In lower case the "%e9" is three plain characters, and no file has such a name, so the
        // answer is empty. The next line, with the true escape, finds the file.
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\caf%e9.sys")), QString());
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\caf%E9.sys")), QStringLiteral("CAF%E9.SYS"));
        // Each file holds a different word, so what ends up in logo.sys tells which one was really
        // read. The second copy goes over the first.
        files.CopyFile(QStringLiteral("c:\\caf%E9.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(fixture.read(QStringLiteral("c/logo.sys")), QByteArray("latin-1"));
        files.CopyFile(QStringLiteral("c:\\caf\uFFFD.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(fixture.read(QStringLiteral("c/logo.sys")), QByteArray("replacement"));
        // A missing source must raise an error that names the path as it was typed, with the
        // escape and not the raw byte.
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
