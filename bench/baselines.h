#pragma once

#include <QStringList>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// What a competent plain program does to list a folder: readdir, a plain
// suffix test where a pattern is a suffix, a sort in the lists' order, and
// QStrings only where Korvane makes them too.

// The names of the folder's entries that are not hidden: its subfolders, or
// its regular files.
std::vector<std::string> ReadNames(const std::filesystem::path& folder, bool subfolders);

// Whether the name ends in `suffix` (lower case) without regard to case.
inline bool EndsWithoutCase(const std::string& name, std::string_view suffix) {
    if (name.size() < suffix.size()) {
        return false;
    }
    const char* end = name.data() + name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const char c = end[i];
        if ((c >= 'A' && c <= 'Z' ? char(c + 32) : c) != suffix[i]) {
            return false;
        }
    }
    return true;
}

// "*.bmp", as a plain program tests it.
inline bool IsBitmap(const std::string& name) {
    return EndsWithoutCase(name, ".bmp");
}

// Without regard to case, then bytes: the lists' order for ASCII names.
void SortLikeTheLists(std::vector<std::string>& names);

QStringList AsText(const std::vector<std::string>& names);
