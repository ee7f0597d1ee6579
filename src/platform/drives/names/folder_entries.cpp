#include "names/folder_entries.h"

#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>

namespace {

// Eight bytes of `key` from `from`, big-endian, zero past its end, so that
// comparing two prefixes as numbers compares the bytes.
std::uint64_t BigEndianPrefix(std::string_view key, std::size_t from) {
    unsigned char bytes[8] = {};
    if (from < key.size()) {
        std::memcpy(bytes, key.data() + from, std::min<std::size_t>(8, key.size() - from));
    }
    return qFromBigEndian<std::uint64_t>(bytes);
}

// The same of a plain ASCII name's key, which is the name lowered.
std::uint64_t LoweredPrefix(std::string_view name, std::size_t from) {
    std::uint64_t word = 0;
    if (from < name.size()) {
        std::memcpy(&word, name.data() + from, std::min<std::size_t>(8, name.size() - from));
    }
    word = name_words::Lowered(word);
    return qFromBigEndian<std::uint64_t>(&word);
}

// Whether a plain ASCII name, lowered, is `key`.
bool LoweredIs(std::string_view name, std::string_view key) {
    if (name.size() != key.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (AsciiLower(name[i]) != key[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

void FolderEntries::add(std::string_view name, EntryKind kind) {
    order_.clear();
    Entry entry{};
    entry.name = std::uint32_t(bytes_.size());
    bytes_.append(name);
    const std::size_t keyStart = bytes_.size();
    const bool plainAscii = IsPlainAscii(name);
    // A plain ASCII name's key is the name lowered, which a comparison
    // makes as it goes: kept, it would nearly double what the folder holds.
    std::string folded;
    const bool ownKey = !plainAscii && FoldedSortKey(name, folded);
    bytes_.append(folded);
    const std::size_t keyLength = bytes_.size() - keyStart;
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max() ||
        name.size() > std::numeric_limits<std::uint16_t>::max() ||
        keyLength > std::numeric_limits<std::uint16_t>::max()) {
        bytes_.shrinkTo(entry.name);
        throw PlatformError(EFBIG, QStringLiteral("The folder holds more names than Korvane "
                                                  "can list."));
    }
    entry.nameLength = std::uint16_t(name.size());
    entry.key = ownKey ? std::uint32_t(keyStart) : entry.name;
    entry.keyLength = ownKey ? std::uint16_t(keyLength) : entry.nameLength;
    entry.kind = std::uint8_t(kind);
    entry.plainAscii = plainAscii;
    if (plainAscii) {
        entry.prefix[0] = LoweredPrefix(name, 0);
        entry.prefix[1] = LoweredPrefix(name, 8);
    } else {
        const std::string_view key = this->key(entry);
        entry.prefix[0] = BigEndianPrefix(key, 0);
        entry.prefix[1] = BigEndianPrefix(key, 8);
    }
    entries_.push_back(entry);
}

int FolderEntries::compareKeys(const Entry& x, const Entry& y) const {
    if (!x.plainAscii && !y.plainAscii) {
        return key(x).compare(key(y));
    }
    const std::string_view a = x.plainAscii ? name(x) : key(x);
    const std::string_view b = y.plainAscii ? name(y) : key(y);
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto p = static_cast<unsigned char>(x.plainAscii ? AsciiLower(a[i]) : a[i]);
        const auto q = static_cast<unsigned char>(y.plainAscii ? AsciiLower(b[i]) : b[i]);
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool FolderEntries::before(std::uint32_t a, std::uint32_t b) const {
    const Entry& x = entries_[a];
    const Entry& y = entries_[b];
    const int byKey = compareKeys(x, y);
    return byKey != 0 ? byKey < 0 : name(x) < name(y);
}

void FolderEntries::sortNumbers(std::vector<std::uint32_t>& numbers) const {
    // Most comparisons end at the prefixes, which are sorted beside the
    // numbers rather than looked up in the entries about the whole store.
    struct Sortable {
        std::uint64_t prefix[2];
        std::uint32_t number;
    };
    std::vector<Sortable> sortable;
    sortable.reserve(numbers.size());
    for (std::uint32_t n : numbers) {
        const Entry& e = entries_[n];
        sortable.push_back({{e.prefix[0], e.prefix[1]}, n});
    }
    std::sort(sortable.begin(), sortable.end(), [this](const Sortable& a, const Sortable& b) {
        if (a.prefix[0] != b.prefix[0]) {
            return a.prefix[0] < b.prefix[0];
        }
        if (a.prefix[1] != b.prefix[1]) {
            return a.prefix[1] < b.prefix[1];
        }
        return before(a.number, b.number);
    });
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        numbers[i] = sortable[i].number;
    }
}

QString FolderEntries::shown(std::size_t i) const {
    return TextFromHostName(name(i));
}

bool FolderEntries::takes(const Entry& e, std::uint8_t kind, const FilePattern& pattern) const {
    return e.kind == kind &&
           (pattern.matchesEverything() ||
            (e.plainAscii ? pattern.matchesPlainAscii(name(e)) : pattern.matches(name(e))));
}

std::vector<std::uint32_t> FolderEntries::select(EntryKind kind, const FilePattern& pattern) {
    // The folder is read front to back, in the order the names lie in the
    // buffer, whatever order is made afterwards.
    std::vector<std::uint32_t> taken;
    const std::uint8_t wanted = std::uint8_t(kind);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (takes(entries_[i], wanted, pattern)) {
            taken.push_back(std::uint32_t(i));
        }
    }
    // Sorting a quarter of the folder costs nearly what sorting all of it
    // does, and the whole order serves every pattern after this one.
    if (order_.empty() && taken.size() > entries_.size() / 4) {
        // Kept only once whole: a sort that runs out of memory leaves none.
        std::vector<std::uint32_t> order(entries_.size());
        std::iota(order.begin(), order.end(), 0u);
        sortNumbers(order);
        order_ = std::move(order);
    }
    if (order_.empty()) {
        sortNumbers(taken);
        return taken;
    }
    if (taken.size() == order_.size()) {
        return order_;
    }
    std::vector<bool> isTaken(entries_.size());
    for (std::uint32_t n : taken) {
        isTaken[n] = true;
    }
    std::size_t next = 0;
    for (std::uint32_t n : order_) {
        if (isTaken[n]) {
            taken[next++] = n;
        }
    }
    return taken;
}

QString FolderEntries::firstFile(const QString& wanted) const {
    auto fileAt = [&](std::size_t i) {
        return kind(i) == EntryKind::RegularFile ? shown(i) : QString();
    };
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t first = none;
    auto keepFirst = [&](std::size_t i) {
        if (first == none || before(std::uint32_t(i), std::uint32_t(first))) {
            first = i;
        }
    };
    if (FilePattern::HasWildcard(wanted)) {
        const FilePattern pattern = FilePattern::Single(wanted);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (kind(i) == EntryKind::RegularFile && pattern.matches(name(i))) {
                keepFirst(i);
            }
        }
        return first == none ? QString() : shown(first);
    }
    // As a path is resolved: the exact spelling first, else the first that
    // differs only in case, whatever kind of entry either is. Those are the
    // entries that share the wanted name's key.
    const std::string bytes = HostNameFromText(wanted);
    std::string folded;
    const std::string_view wantedKey = FoldedSortKey(bytes, folded) ? folded : bytes;
    const std::uint64_t wantedPrefix = BigEndianPrefix(wantedKey, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.prefix[0] != wantedPrefix ||
            (e.plainAscii ? !LoweredIs(name(e), wantedKey) : key(e) != wantedKey)) {
            continue;
        }
        if (name(e) == bytes) {
            return fileAt(i);
        }
        keepFirst(i);
    }
    return first == none ? QString() : fileAt(first);
}
