#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What mtools says of a FAT folder, and how names are put to it.

// One entry of a FAT folder as mdir lists it.
struct FatEntry {
    std::string name;      // the long name where there is one, else the 8.3 name
    std::string shortName; // "LOGO.SYS"
    bool directory = false;
    // What the entry says the file holds, in bytes (0 for a folder). A
    // damaged FAT can give a file fewer clusters than this, and mtype then
    // gives what the clusters hold without a word.
    std::uint64_t size = 0;
};

// The entries of one mdir listing, "." and ".." left out; none when the
// listing does not add up to the count at its foot.
[[nodiscard]] std::optional<std::vector<FatEntry>> ParseListing(std::string_view output);

// The entries of an mdir run handed several paths, one listing for each
// "Directory for" it printed, in order, the total at the end left out; none
// when one of them does not add up to the count at its foot.
[[nodiscard]] std::optional<std::vector<std::vector<FatEntry>>>
ParseListings(std::string_view output);

// The free room that the last line of an mdir listing gives
// ("    1 457 152 bytes free"), or none where that line is not so. It is
// mtools' own count, the one mcopy is refused by.
[[nodiscard]] std::optional<std::uint64_t> ListedFreeBytes(std::string_view output);

// The entry of `entries` named `name` in either of its spellings, letter
// case aside, or null.
const FatEntry* FindEntry(const std::vector<FatEntry>& entries, std::string_view name);

// The entry that a name names in a folder, and whether mtools can be handed
// that entry alone. mdir prints a long name's characters that it cannot
// show (an unpaired surrogate) as "_", as it does a "?", and mtools, handed
// a name, takes every entry whose long or 8.3 name matches it; so an entry
// is reached by its 8.3 name, which is unique in its folder, and only where
// no other entry prints like either of its names.
struct EntryMatch {
    const FatEntry* entry = nullptr; // the first entry so named, or null
    // Another entry printed like one of the entry's names (letter case
    // aside, long name or 8.3 name alike), or null.
    const FatEntry* twin = nullptr;
    // One of the entry's names holds a "?". mdir prints a stored "?" as
    // "_", so this one stands for a character it could not show, as other
    // builds of mtools print them.
    bool unclear = false;

    bool distinct() const { return entry && !twin && !unclear; }
};
EntryMatch MatchEntry(const std::vector<FatEntry>& entries, std::string_view name);

// Whether mtools gives a new file exactly this name: it refuses a name
// holding \ / : * ? " < > | or a control character, keeps only the low 16
// bits of a character past U+FFFF, reads bytes that are not UTF-8 as
// another character set, and drops spaces at the end, and a dot where the
// rest is an 8.3 name.
bool MtoolsCanCreate(std::string_view name);

// The image path of a folder or file for mtools from its 8.3 names
// ("k:/WINDOWS/LOGOW.SYS"), each escaped so that mtools takes it as it is.
std::string MtoolsPath(const std::vector<std::string>& components);

// Whether `name` is a DOS 8.3 name, letter case aside.
bool IsShortName(const std::string& name);
