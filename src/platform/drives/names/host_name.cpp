#include "names/host_name.h"

#include "names/name_compare.h"

#include <QChar>

namespace {

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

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

QString Show(std::string_view bytes) {
    QString text;
    text.reserve(qsizetype(bytes.size()));
    int nfc = -1; // found out at the first combining mark: most names hold none
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            const bool escapesAPercent = b == '%' && i + 2 < bytes.size() &&
                                         IsHexDigit(char16_t(bytes[i + 1])) &&
                                         IsHexDigit(char16_t(bytes[i + 2]));
            if (AlwaysEscaped(b) || escapesAPercent) {
                AppendEscaped(text, b);
            } else {
                text += QLatin1Char(char(b));
            }
            ++i;
            continue;
        }
        const std::size_t length = ValidSequenceLength(bytes, i);
        if (length == 0) {
            AppendEscaped(text, b);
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
                AppendEscaped(text, static_cast<unsigned char>(bytes[i + k]));
            }
        } else {
            AppendCodePoint(text, c);
        }
        i += length;
    }
    return text;
}

} // namespace

QString TextFromHostName(std::string_view bytes) {
    // Nearly every name: shown as its bytes, with no look at any character.
    if (IsPlainAscii(bytes)) {
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    return Show(bytes);
}

std::string HostNameFromText(QStringView text) {
    std::string bytes;
    bytes.reserve(std::size_t(text.size()));
    qsizetype runStart = 0;
    auto flushRun = [&](qsizetype end) {
        if (end > runStart) {
            bytes += text.mid(runStart, end - runStart).toUtf8().toStdString();
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() && IsUpperHexDigit(text[i + 1].unicode()) &&
            IsUpperHexDigit(text[i + 2].unicode())) {
            flushRun(i);
            bytes += char(HexValue(text[i + 1].unicode()) * 16 + HexValue(text[i + 2].unicode()));
            i += 2;
            runStart = i + 1;
        }
    }
    flushRun(text.size());
    return bytes;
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
