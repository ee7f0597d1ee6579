// The file-pattern matcher against a plain reference: input is a pattern, a
// NUL byte, then a name. Both must agree, and the matcher must be fast
// however many stars the pattern holds.
//
// The same input checks how names are shown: the name's text leads back to
// exactly its bytes, and the pattern's bytes, taken as a second name, never
// give the same text unless they are the same bytes; the pattern, taken as
// typed text, is read through its escapes only where it is a name's very
// text; and no shown text holds a character that breaks a line or a path,
// draws as nothing, or turns the text around.

#include "fuzz_support.h"
#include "names/file_pattern.h"
#include "names/host_name.h"
#include "names/name_compare.h"

#include <QList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Dynamic programming over folded UTF-16: slow and obviously right.
bool ReferenceMatch(QStringView pattern, QStringView name) {
    const qsizetype p = pattern.size();
    const qsizetype n = name.size();
    std::vector<char> row(std::size_t(n + 1), 0); // row[j]: pattern[..i) matches name[..j)
    row[0] = 1;
    for (qsizetype i = 0; i < p; ++i) {
        std::vector<char> next(std::size_t(n + 1), 0);
        const QChar c = pattern[i];
        for (qsizetype j = 0; j <= n; ++j) {
            if (c == u'*') {
                next[std::size_t(j)] = row[std::size_t(j)] || (j > 0 && next[std::size_t(j - 1)]);
            } else if (j > 0 && row[std::size_t(j - 1)] && (c == u'?' || c == name[j - 1])) {
                next[std::size_t(j)] = 1;
            }
        }
        row.swap(next);
    }
    return row[std::size_t(n)];
}

bool Reference(const QString& text, const QString& name) {
    const QString folded = name.toCaseFolded();
    bool any = false;
    for (QStringView piece : QStringView(text).split(u';')) {
        piece = piece.trimmed();
        if (piece.isEmpty()) {
            continue;
        }
        any = true;
        const QString p = piece.toString().toCaseFolded();
        if (ReferenceMatch(p, folded) ||
            (p.endsWith(u".*") && ReferenceMatch(p.chopped(2), folded))) {
            return true;
        }
        if (!p.isEmpty() && p.count(u'*') == p.size()) {
            return true;
        }
    }
    return !any;
}

bool HidesOrSplits(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == U'\\' || c == U'/' || c == 0x2028 ||
           c == 0x2029 || c == 0xFEFF || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F);
}

void CheckNames(const std::string& name, const std::string& other, const QString& typed) {
    SlowInputGuard guard;
    const QString text = TextFromHostName(name);
    Check(HostNameFromText(text) == name, "a name's text does not lead back to it");
    Check(TextFromHostName(HostNameFromText(text)) == text, "a shown text does not map back");
    Check(other == name || TextFromHostName(other) != text, "two names shown alike");
    for (char32_t c : text.toUcs4()) {
        Check(!HidesOrSplits(c), "a shown name holds what hides or splits it");
    }
    Check(!IsPlainAscii(name) || text == QLatin1String(name.data(), qsizetype(name.size())),
          "a plain ASCII name not shown as its bytes");
    const std::string read = HostNameFromText(typed);
    Check(TextFromHostName(read) == typed || QByteArray::fromStdString(read) == typed.toUtf8(),
          "typed text read through escapes that are no name's text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* end = data + size;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const auto* split = nul ? nul : end;
    const QString pattern = InputText(data, size_t(split - data));
    const std::string name(reinterpret_cast<const char*>(nul ? nul + 1 : end),
                           size_t(end - (nul ? nul + 1 : end)));
    bool ours = false;
    {
        SlowInputGuard guard;
        ours = FilePattern(pattern).matches(std::string_view(name));
    }
    CheckNames(name, std::string(reinterpret_cast<const char*>(data), size_t(split - data)),
               pattern);
    // Names are matched as they are shown, odd bytes as "%XX".
    const QString nameText = TextFromHostName(name);
    if (nameText.size() * pattern.size() <= 4'000'000 && ours != Reference(pattern, nameText)) {
        std::fprintf(stderr, "matcher says %d, the reference %d\n", int(ours), int(!ours));
        std::abort();
    }
    return 0;
}
