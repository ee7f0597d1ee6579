#pragma once

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// What mtools says of a FAT folder, and how names are put to it.

// One entry of a FAT folder as mdir lists it.
struct FatEntry {
    std::string name;      // the long name where there is one, else the 8.3 name
    std::string shortName; // "LOGO.SYS"
    bool directory = false;
};

// The entries of one mdir listing, "." and ".." left out; none when the
// listing does not add up to the count at its foot.
[[nodiscard]] std::optional<std::vector<FatEntry>> ParseListing(std::string_view output);

// The entry of `entries` named `name` in either of its spellings, letter
// case aside, or null.
const FatEntry* FindEntry(const std::vector<FatEntry>& entries, std::string_view name);

// The image path of a folder or file for mtools: "k:/WINDOWS/logow.sys",
// each name escaped so that mtools takes it as it is stored.
std::string MtoolsPath(const QStringList& components);
std::string MtoolsPath(const std::vector<std::string>& components);

// Whether `name` is a DOS 8.3 name, letter case aside.
bool IsShortName(const std::string& name);
