#include "names/host_name.h"

#include "names/name_compare.h"

#include <QChar>

#include <algorithm>

namespace {

bool IsUpperHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

int HexValue(char16_t c) {
    return c <= u'9' ? c - u'0' : c - u'A' + 10;
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts at `at` (overlong
// forms, surrogates and code points past U+10FFFF are not valid), or 0.
std::size_t ValidSequenceLength(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) {
        return left >= 2 && IsContinuation(byte(1)) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !IsContinuation(byte(1)) || !IsContinuation(byte(2))) {
            return 0;
        }
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F)) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !IsContinuation(byte(1)) || !IsContinuation(byte(2)) ||
            !IsContinuation(byte(3))) {
            return 0;
        }
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

// The code point of a valid sequence of `length` bytes (2 to 4).
char32_t CodePointAt(std::string_view bytes, std::size_t at, std::size_t length) {
    static constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(bytes[at]) & kLeadBits[length];
    for (std::size_t i = 1; i < length; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3F);
    }
    return c;
}

// Unicode's Default_Ignorable_Code_Point. Qt exposes no such property, so the
// ranges are kept here by hand; Unicode has seldom added to them.
struct Range {
    char32_t first;
    char32_t last;
};
constexpr Range kDefaultIgnorable[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

bool IsDefaultIgnorable(char32_t c) {
    for (const Range& range : kDefaultIgnorable) {
        if (c < range.first) {
            return false;
        }
        if (c <= range.last) {
            return true;
        }
    }
    return false;
}

// Escaped wherever it stands, whatever else the name holds.
bool AlwaysEscaped(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\\' || c == U'/' || c == 0x2028 ||
           c == 0x2029 || IsDefaultIgnorable(c);
}

bool IsCombiningMark(char32_t c) {
    if (c < 0x300) {
        return false;
    }
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

bool IsNfc(std::string_view bytes) {
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    return text.normalized(QString::NormalizationForm_C) == text;
}

void AppendEscaped(QString& text, unsigned char byte) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    text += u'%';
    text += QChar(kHex[byte >> 4]);
    text += QChar(kHex[byte & 0xF]);
}

void AppendCodePoint(QString& text, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(char16_t(c));
    }
}

// Which "%" of the name are written "%25".
enum class Percents {
    AsStored,  // none
    BeforeHex, // those that two upper-case hex digits follow
    All,       // every one
};

struct Showing {
    QString text;
    bool escapedAPart = false;         // some part other than a "%" is escaped
    bool percentBeforeHexKept = false; // a "%" that reads as an escape is left as it is
};

Showing Show(std::string_view bytes, Percents percents) {
    Showing shown;
    shown.text.reserve(qsizetype(bytes.size()));
    int nfc = -1; // found out at the first combining mark: most names hold none
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b == '%') {
            const bool beforeHex = i + 2 < bytes.size() &&
                                   IsUpperHexDigit(char16_t(bytes[i + 1])) &&
                                   IsUpperHexDigit(char16_t(bytes[i + 2]));
            if (percents == Percents::All || (percents == Percents::BeforeHex && beforeHex)) {
                AppendEscaped(shown.text, b);
            } else {
                shown.text += u'%';
                shown.percentBeforeHexKept = shown.percentBeforeHexKept || beforeHex;
            }
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (AlwaysEscaped(b)) {
                AppendEscaped(shown.text, b);
                shown.escapedAPart = true;
            } else {
                shown.text += QLatin1Char(char(b));
            }
            ++i;
            continue;
        }
        const std::size_t length = ValidSequenceLength(bytes, i);
        if (length == 0) {
            AppendEscaped(shown.text, b);
            shown.escapedAPart = true;
            ++i;
            continue;
        }
        const char32_t c = CodePointAt(bytes, i, length);
        bool escaped = AlwaysEscaped(c);
        if (!escaped && IsCombiningMark(c)) {
            if (nfc < 0) {
                nfc = IsNfc(bytes) ? 1 : 0;
            }
            escaped = nfc == 0;
        }
        if (escaped) {
            for (std::size_t k = 0; k < length; ++k) {
                AppendEscaped(shown.text, static_cast<unsigned char>(bytes[i + k]));
            }
            shown.escapedAPart = true;
        } else {
            AppendCodePoint(shown.text, c);
        }
        i += length;
    }
    return shown;
}

// The bytes of `text` with every upper-case "%XX" taken for its byte, and
// whether there was any.
std::string DecodeEveryEscape(QStringView text, bool& anyEscape) {
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    anyEscape = false;
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            const QByteArray utf8 = text.mid(runStart, end - runStart).toUtf8();
            bytes.append(utf8.constData(), std::size_t(utf8.size()));
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && IsUpperHexDigit(text[i + 1].unicode()) &&
            IsUpperHexDigit(text[i + 2].unicode())) {
            flushRun(i);
            bytes += char(HexValue(text[i + 1].unicode()) * 16 + HexValue(text[i + 2].unicode()));
            anyEscape = true;
            i += 2;
            runStart = i + 1;
        }
    }
    flushRun(text.size());
    return bytes;
}

// Whether the text of `bytes`, a name with no part escaped but a "%" that
// hex digits follow, reads back as other bytes: those that decoding its
// escapes gives, when they are shown as this very text. Whether they are
// may turn on decoding them in turn, but each such round only turns a "%25"
// before more hex digits back into a "%", so the rounds are skipped at once.
// Every escape of the text begins a run of hex-digit pairs, and round k
// decodes each run's k-th pair. While every run's pair is "25" and another
// pair follows it, the round's bytes are shown as the round's text with no
// part escaped, and the answer is the next round's. The first round where
// some run differs decides: its text reads as other bytes exactly when
// decoding it gives bytes that are shown as that text with a part escaped.
bool ReadsAsOtherBytes(std::string_view bytes) {
    const auto isHex = [&](std::size_t i) {
        return i < bytes.size() && IsUpperHexDigit(char16_t(static_cast<unsigned char>(bytes[i])));
    };
    std::size_t rounds = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            continue;
        }
        std::size_t digits = 0;
        while (isHex(i + 1 + digits)) {
            ++digits;
        }
        const std::size_t pairs = digits / 2;
        if (pairs == 0) {
            continue;
        }
        std::size_t leading = 0;
        while (leading < pairs && bytes[i + 1 + 2 * leading] == '2' &&
               bytes[i + 2 + 2 * leading] == '5') {
            ++leading;
        }
        rounds = std::min(rounds, std::min(leading, pairs - 1));
        i += digits;
    }
    std::string skipped;
    skipped.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        skipped += bytes[i];
        if (bytes[i] == '%' && isHex(i + 1) && isHex(i + 2)) {
            i += 2 * rounds;
        }
    }
    const QString text = Show(skipped, Percents::AsStored).text;
    bool anyEscape = false;
    const Showing decoded = Show(DecodeEveryEscape(text, anyEscape), Percents::BeforeHex);
    return decoded.escapedAPart && decoded.text == text;
}

} // namespace

QString TextFromHostName(std::string_view bytes) {
    // Nearly every name: shown as its bytes, with no look at any character.
    if (IsPlainAscii(bytes)) {
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    Showing shown = Show(bytes, Percents::AsStored);
    if (!shown.percentBeforeHexKept) {
        return std::move(shown.text);
    }
    // Every part of the name stands as it is stored, and some "%XX" in it
    // looks like an escape. It reads back as itself unless decoding it gives
    // bytes that are shown as this very text ("x%E9"); only then must its
    // "%" be escaped.
    if (!shown.escapedAPart && !ReadsAsOtherBytes(bytes)) {
        return std::move(shown.text);
    }
    // With an escaped part the text can only be read back by decoding every
    // escape, so each "%" that would read as one is escaped too.
    return Show(bytes, Percents::BeforeHex).text;
}

std::string HostNameFromText(QStringView text) {
    bool anyEscape = false;
    std::string decoded = DecodeEveryEscape(text, anyEscape);
    if (!anyEscape || TextFromHostName(decoded) == text) {
        return decoded;
    }
    const QByteArray literal = text.toUtf8();
    return std::string(literal.constData(), std::size_t(literal.size()));
}

QString FoldedTextFromHostName(std::string_view bytes) {
    // With every "%" escaped, each "%" of the folded text begins an escape,
    // whose hex digits folding has lowered and are raised again.
    QString folded = Show(bytes, Percents::All).text.toCaseFolded();
    for (qsizetype i = folded.indexOf(u'%'); i >= 0 && i + 2 < folded.size();
         i = folded.indexOf(u'%', i + 3)) {
        folded[i + 1] = folded[i + 1].toUpper();
        folded[i + 2] = folded[i + 2].toUpper();
    }
    return folded;
}

QString TextFromHostPath(std::string_view path) {
    QString text;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        text += TextFromHostName(path.substr(start, slash - start));
        if (slash == std::string_view::npos) {
            return text;
        }
        text += u'/';
        start = slash + 1;
    }
}
