/*
 * Keeps a folder's names and sort keys in one byte buffer, with fixed-size records that point into
 * it by offset. Adding an entry appends its bytes and then its record. Sorting orders the records,
 * then rebuilds the buffer to match and rewrites the offsets. Filtering walks the records and
 * gives positions, which hold only until the next sort. Looking up a plain name is a binary search
 * on the keys, so it needs the sort to have run after the last addition.
 */
#include "folder_entries.h"

#include "host_name.h"
#include "name_compare.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Reads eight key bytes as one number that orders as the bytes do, with zeros past the key's end:
// "ab" from 0 gives 0x6162000000000000, and from 8 gives 0.
std::uint64_t BigEndianPrefix(std::string_view key, std::size_t from) {
    std::uint64_t prefix = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        prefix = (prefix << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    }
    return prefix;
}

} // namespace

void FolderEntries::add(std::string_view name, EntryKind kind) {
    Entry entry{};
    entry.name = std::uint32_t(bytes_.size());
    bytes_.append(name);
    const std::size_t keyStart = bytes_.size();
    const bool ownKey = AppendFoldedSortKey(name, bytes_);
    const std::size_t keyLength = bytes_.size() - keyStart;
    if (bytes_.size() > std::numeric_limits<std::uint32_t>::max() ||
        name.size() > std::numeric_limits<std::uint16_t>::max() ||
        keyLength > std::numeric_limits<std::uint16_t>::max()) {
        // Cutting the buffer back drops the name and key just appended; no entry was stored for
        // them yet, so those added before stay valid.
        bytes_.resize(entry.name);
        throw PlatformError(EFBIG, QStringLiteral("The folder holds more names than Korvane "
                                                  "can list."));
    }
    entry.nameLength = std::uint16_t(name.size());
    // A key offset equal to the name's marks an entry without a key of its own; sort() relies on
    // this when it moves the bytes.
    entry.key = ownKey ? std::uint32_t(keyStart) : entry.name;
    entry.keyLength = ownKey ? std::uint16_t(keyLength) : entry.nameLength;
    entry.kind = std::uint8_t(kind);
    entry.plainAscii = IsPlainAscii(name);
    const std::string_view key = this->key(entry);
    entry.prefix[0] = BigEndianPrefix(key, 0);
    entry.prefix[1] = BigEndianPrefix(key, 8);
    entries_.push_back(entry);
}

void FolderEntries::sort() {
    // Most comparisons end at the prefix, inside the entry itself; the rest
    // compare keys in the one buffer, then names where only case differs.
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
        if (a.prefix[0] != b.prefix[0]) {
            return a.prefix[0] < b.prefix[0];
        }
        if (a.prefix[1] != b.prefix[1]) {
            return a.prefix[1] < b.prefix[1];
        }
        // Equal prefixes do not prove equal keys: a key may run past sixteen bytes, or end in zero
        // bytes that look like padding. Where keys tie, "README" comes before "readme", as R is
        // 0x52 and r is 0x72.
        const int byKey = key(a).compare(key(b));
        return byKey != 0 ? byKey < 0 : name(a) < name(b);
    });
    // The bytes again in sorted order: a filter then walks the buffer from
    // front to back instead of jumping about a large folder's names.
    std::string sorted;
    sorted.reserve(bytes_.size());
    for (Entry& e : entries_) {
        // Taken before e.key is overwritten below, since the key's bytes are still to be copied
        // from their old place.
        const std::uint32_t ownKey = e.key != e.name ? e.key : 0;
        const bool hasOwnKey = e.key != e.name;
        const std::uint32_t name = std::uint32_t(sorted.size());
        sorted.append(bytes_, e.name, e.nameLength);
        e.name = name;
        e.key = name;
        if (hasOwnKey) {
            e.key = std::uint32_t(sorted.size());
            sorted.append(bytes_, ownKey, e.keyLength);
        }
    }
    bytes_ = std::move(sorted);
    entries_.shrink_to_fit();
}

QString FolderEntries::shown(std::size_t i) const {
    return TextFromHostName(name(i));
}

std::vector<std::uint32_t> FolderEntries::select(EntryKind kind, const FilePattern& pattern) const {
    std::vector<std::uint32_t> rows;
    const std::uint8_t wanted = std::uint8_t(kind);
    const bool everything = pattern.matchesEverything();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        if (e.kind == wanted && (everything || (e.plainAscii ? pattern.matchesPlainAscii(name(e))
                                                             : pattern.matches(name(e))))) {
            rows.push_back(std::uint32_t(i));
        }
    }
    return rows;
}

QString FolderEntries::firstFile(const QString& wanted) const {
    auto fileAt = [&](std::size_t i) {
        return kind(i) == EntryKind::RegularFile ? shown(i) : QString();
    };
    if (FilePattern::HasWildcard(wanted)) {
        const FilePattern pattern = FilePattern::Single(wanted);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (kind(i) == EntryKind::RegularFile && pattern.matches(name(i))) {
                return shown(i);
            }
        }
        return {};
    }
    // As a path is resolved: the exact spelling first, else the first that
    // differs only in case, whatever kind of entry either is. Those share
    // the wanted name's key, and lie together in sorted order.
    const std::string bytes = HostNameFromText(wanted);
    std::string folded;
    const std::string_view wantedKey = FoldedSortKey(bytes, folded) ? folded : bytes;
    const auto first =
        std::lower_bound(entries_.begin(), entries_.end(), wantedKey,
                         [this](const Entry& e, std::string_view k) { return key(e) < k; });
    std::size_t caseOnly = entries_.size();
    for (auto it = first; it != entries_.end() && key(*it) == wantedKey; ++it) {
        const std::size_t i = std::size_t(it - entries_.begin());
        // An exact spelling ends the search even when it is a folder: with a folder "docs" and a
        // file "DOCS", asking for "docs" gives an empty string, not the file.
        if (name(i) == bytes) {
            return fileAt(i);
        }
        caseOnly = std::min(caseOnly, i);
    }
    return caseOnly < entries_.size() ? fileAt(caseOnly) : QString();
}
