#pragma once

#include "drive.h"
#include "file_pattern.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One folder's entries as read once: its subfolders and files with their
// names (host bytes), sorted without regard to case. A folder of a million
// files is filtered again at each keystroke, so everything a filter or a
// comparison needs lies in one buffer: each name, and its folded sort key
// where that differs from the name, computed once when the folder is read,
// laid out in sorted order so that a filter reads it front to back.
class FolderEntries {
  public:
    // Entries are added in any order while the folder is read, then sorted
    // once by `sort`; only then may they be read back.
    void add(std::string_view name, EntryKind kind);
    void sort();

    std::size_t size() const { return entries_.size(); }
    std::string_view name(std::size_t i) const {
        const Entry& e = entries_[i];
        return {bytes_.data() + e.name, e.nameLength};
    }
    EntryKind kind(std::size_t i) const { return EntryKind(entries_[i].kind); }
    QString shown(std::size_t i) const;

    // The positions of the entries of `kind` that `pattern` takes, in sorted
    // order.
    std::vector<std::uint32_t> select(EntryKind kind, const FilePattern& pattern) const;

    // The first regular file in sorted order that `pattern` takes, for a
    // name without wildcards the entry spelled exactly so first; or "".
    QString firstFile(const QString& name) const;

    // Heap bytes held, for the benchmarks' memory row.
    std::size_t heapBytes() const {
        return bytes_.capacity() + entries_.capacity() * sizeof(Entry);
    }

  private:
    struct Entry {
        // The key's first sixteen bytes, big-endian: most names differ there,
        // so most comparisons never leave the entry.
        std::uint64_t prefix[2];
        std::uint32_t name; // offsets into bytes_
        std::uint32_t key;
        std::uint16_t nameLength;
        std::uint16_t keyLength;
        std::uint8_t kind;
        std::uint8_t plainAscii; // shown exactly as its bytes
    };
    std::string_view key(const Entry& e) const { return {bytes_.data() + e.key, e.keyLength}; }
    std::string_view name(const Entry& e) const { return {bytes_.data() + e.name, e.nameLength}; }

    std::string bytes_;
    std::vector<Entry> entries_;
};
