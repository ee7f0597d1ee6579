/*
 * Compares and sorts host names without regard to case by two routes: ASCII names are folded byte
 * by byte without building a QString, others through their shown text. SortWithoutCase makes one
 * key per name beforehand, so that comparisons during the sort fold nothing.
 */
#include "name_compare.h"

#include "host_name.h"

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
    return TextFromHostName(a).toCaseFolded() == TextFromHostName(b).toCaseFolded();
}

bool AppendFoldedSortKey(std::string_view name, std::string& out) {
    // IsAscii would not do here: the key is the shown text, and a name with a "%" or a control
    // byte need not be shown as its bytes.
    if (IsPlainAscii(name)) {
        // Shown as its bytes: folding is lowering the capitals.
        const auto capital =
            std::find_if(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (capital == name.end()) {
            return false;
        }
        const std::size_t start = out.size();
        out.append(name);
        // Begins at the first capital: with 4 bytes already in `out` and the name "abC", `start`
        // is 4 and lowering starts at index 6.
        for (std::size_t i = start + std::size_t(capital - name.begin()); i < out.size(); ++i) {
            out[i] = AsciiLower(out[i]);
        }
        return true;
    }
    const QByteArray folded = TextFromHostName(name).toCaseFolded().toUtf8();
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
    // "b", "a" and "A" have the keys "b", "a" and "a"; byte order settles the tie, giving "A",
    // "a", "b".
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int byKey = a.key.compare(b.key);
        return byKey != 0 ? byKey < 0 : *a.name < *b.name;
    });
    // The names are moved out only after the sort, because its comparison reads them through the
    // pointers.
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (Keyed& k : keyed) {
        sorted.push_back(std::move(*k.name));
    }
    names = std::move(sorted);
}
