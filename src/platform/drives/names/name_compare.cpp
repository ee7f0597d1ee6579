#include "names/name_compare.h"

#include "names/host_name.h"

#include <QString>

#include <algorithm>

bool EqualWithoutCase(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (AsciiLower(a[i]) != AsciiLower(b[i])) {
                return false;
            }
        }
        return true;
    }
    // Through the shown text, so that bytes that are not UTF-8 stay distinct.
    return FoldedTextFromHostName(a) == FoldedTextFromHostName(b);
}

bool AppendPlainAsciiSortKey(std::string_view name, std::string& out) {
    // Shown as its bytes: folding is lowering the capitals.
    using namespace name_words;
    std::size_t i = 0;
    while (i < name.size() && Capitals(Load(name.data() + i, name.size() - i, 'a')) == 0) {
        i += 8;
    }
    if (i >= name.size()) {
        return false;
    }
    const std::size_t start = out.size();
    out.append(name);
    for (; i < name.size(); i += 8) {
        const std::size_t n = std::min<std::size_t>(8, name.size() - i);
        const std::uint64_t w = Load(name.data() + i, n, 'a');
        const std::uint64_t lowered = Lowered(w);
        std::memcpy(out.data() + start + i, &lowered, n);
    }
    return true;
}

bool AppendFoldedSortKey(std::string_view name, std::string& out) {
    if (IsPlainAscii(name)) {
        return AppendPlainAsciiSortKey(name, out);
    }
    const QByteArray folded = FoldedTextFromHostName(name).toUtf8();
    if (std::string_view(folded.constData(), std::size_t(folded.size())) == name) {
        return false;
    }
    out.append(folded.constData(), std::size_t(folded.size()));
    return true;
}

bool FoldedSortKey(std::string_view name, std::string& key) {
    key.clear();
    return AppendFoldedSortKey(name, key);
}

void SortWithoutCase(std::vector<std::string>& names) {
    struct Keyed {
        std::string key;
        std::string* name;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) {
        Keyed k{{}, &name};
        if (!FoldedSortKey(name, k.key)) {
            k.key = name;
        }
        keyed.push_back(std::move(k));
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int byKey = a.key.compare(b.key);
        return byKey != 0 ? byKey < 0 : *a.name < *b.name;
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (Keyed& k : keyed) {
        sorted.push_back(std::move(*k.name));
    }
    names = std::move(sorted);
}
