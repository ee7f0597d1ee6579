#pragma once

#include "names/entry_kind.h"
#include "names/file_pattern.h"
#include "names/growing_store.h"

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One folder's entries as read once: its subfolders and files with their
// names (host bytes), listed sorted without regard to case. A folder of a
// million files is filtered again at each keystroke, so everything a filter
// or a comparison needs lies in one buffer, in the order the folder handed
// the names out: each name, and for a name that is not plain ASCII its
// folded sort key where that differs from the name, computed once when the
// folder is read. A plain ASCII name's key is the name lowered, which a
// comparison makes as it goes; each entry keeps its key's first sixteen
// bytes, where most comparisons end.
//
// Nothing is sorted when the folder is read. A selection sorts only what it
// takes, which for a pattern such as "*.bmp" is a small share of the folder;
// the first selection that takes a large share sorts the whole folder once,
// and every later one follows that order.
class FolderEntries {
  public:
    // Entries are numbered in the order they are added; a number stays the
    // entry's own for the life of the store.
    void add(std::string_view name, EntryKind kind);

    std::size_t size() const { return entries_.size(); }
    std::string_view name(std::size_t i) const { return name(entries_[i]); }
    EntryKind kind(std::size_t i) const { return EntryKind(entries_[i].kind); }
    QString shown(std::size_t i) const;

    // The numbers of the entries of `kind` that `pattern` takes, in sorted
    // order.
    // The first selection that takes a large share keeps the whole order.
    std::vector<std::uint32_t> select(EntryKind kind, const FilePattern& pattern);

    // The first regular file in sorted order that `pattern` takes, for a
    // name without wildcards the entry spelled exactly so first; or "".
    QString firstFile(const QString& name) const;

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
    // The stored key: a plain ASCII name has none (its key is the name
    // lowered), and this is then the name.
    std::string_view key(const Entry& e) const { return {bytes_.data() + e.key, e.keyLength}; }
    std::string_view name(const Entry& e) const { return {bytes_.data() + e.name, e.nameLength}; }
    int compareKeys(const Entry& x, const Entry& y) const;
    bool before(std::uint32_t a, std::uint32_t b) const;
    bool takes(const Entry& e, std::uint8_t kind, const FilePattern& pattern) const;
    void sortNumbers(std::vector<std::uint32_t>& numbers) const;

    GrowingStore<char> bytes_;
    GrowingStore<Entry> entries_;
    // Every entry's number in sorted order, once a selection has needed it.
    // A store is only used on the thread that made it.
    std::vector<std::uint32_t> order_;
};
