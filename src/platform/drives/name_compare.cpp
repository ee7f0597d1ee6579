#include "name_compare.h"

#include "host_name.h"

#include <QString>

#include <algorithm>

namespace {

int CompareFolded(std::string_view a, std::string_view b, bool bothAscii) {
    if (bothAscii) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char x = AsciiLower(a[i]);
            const char y = AsciiLower(b[i]);
            if (x != y) {
                return x < y ? -1 : 1;
            }
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    // Through the shown text, so that bytes that are not UTF-8 stay distinct.
    const QString x = TextFromHostName(a).toCaseFolded();
    const QString y = TextFromHostName(b).toCaseFolded();
    return x.compare(y);
}

} // namespace

bool EqualWithoutCase(std::string_view a, std::string_view b) {
    const bool bothAscii = IsAscii(a) && IsAscii(b);
    if (bothAscii && a.size() != b.size()) {
        return false;
    }
    return CompareFolded(a, b, bothAscii) == 0;
}

void SortWithoutCase(std::vector<std::string>& names) {
    // Whether a name is ASCII is found once, not at every comparison.
    struct Keyed {
        std::string* name;
        bool ascii;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) {
        keyed.push_back({&name, IsAscii(name)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int folded = CompareFolded(*a.name, *b.name, a.ascii && b.ascii);
        return folded != 0 ? folded < 0 : *a.name < *b.name;
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const Keyed& k : keyed) {
        sorted.push_back(std::move(*k.name));
    }
    names = std::move(sorted);
}
