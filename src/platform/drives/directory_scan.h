#pragma once

#include <filesystem>
#include <functional>
#include <string>

struct DirectoryEntry {
    std::string name;
    unsigned char type; // a dirent d_type: DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN...
};

// Calls `visit` for each entry of `dir` but "." and "..". Returns 0, or the
// errno of opening or reading the directory.
int ScanDirectory(const std::filesystem::path& dir,
                  const std::function<void(const DirectoryEntry&)>& visit);

enum class EntryKind { Directory, RegularFile, Other };

// What an entry is, following links; stats only when the entry's type does
// not already tell.
EntryKind KindOf(const std::filesystem::path& dir, const DirectoryEntry& entry);
