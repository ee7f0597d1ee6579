#include "names/host_name.h"

#include "names/name_compare.h"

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

void AppendEscaped(QString& text, unsigned char byte) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    text += u'%';
    text += QChar(kHex[byte >> 4]);
    text += QChar(kHex[byte & 0xF]);
}

} // namespace

QString TextFromHostName(std::string_view bytes) {
    // Nearly every name: shown as its bytes, with no look at any character.
    if (IsPlainAscii(bytes)) {
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    QString text;
    text.reserve(qsizetype(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            const bool escapesAPercent = b == '%' && i + 2 < bytes.size() &&
                                         IsHexDigit(char16_t(bytes[i + 1])) &&
                                         IsHexDigit(char16_t(bytes[i + 2]));
            if (b < 0x20 || b == 0x7F || b == '\\' || b == '/' || escapesAPercent) {
                AppendEscaped(text, b);
            } else {
                text += QLatin1Char(char(b));
            }
            ++i;
            continue;
        }
        if (const std::size_t length = ValidSequenceLength(bytes, i); length > 0) {
            text += QString::fromUtf8(bytes.data() + i, qsizetype(length));
            i += length;
        } else {
            AppendEscaped(text, b);
            ++i;
        }
    }
    return text;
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
