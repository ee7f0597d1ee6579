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
bool BeforeInTheLists(const std::string& a, const std::string& b);
void SortLikeTheLists(std::vector<std::string>& names);

QStringList AsText(const std::vector<std::string>& names);

// A DOS pattern as a plain program tests it: "*" (or nothing) takes every
// name, a star and a plain ending a suffix test, anything else a
// wildcard match, letter case aside.
bool PlainMatch(const std::string& pattern, const std::string& name);

// One entry line of an mdir listing in the yyyy-mm-dd form: the stored
// name (long where there is one) and whether it is a folder. Lines that
// are no entry lines, "." and "..", give false.
bool ParseMdirLine(std::string_view line, std::string& name, bool& folder);

// The mtools settings of Korvane's runner as an MTOOLSRC file, drive k: on
// `image`, so that a plain program's mdir prints what Korvane's does.
std::string MtoolsConfiguration(const std::filesystem::path& image);
