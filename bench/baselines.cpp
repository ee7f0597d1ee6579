/*
 * Plain POSIX and standard-library counterparts to the timed operations, with names held as byte
 * strings until the end. A listing goes from ReadNames through SortLikeTheLists to AsText; the
 * steps are separate so that a caller can drop names before paying for the sort and the
 * conversion. The other half matches DOS patterns and turns mdir lines back into names. No state
 * is kept between calls.
 */
#include "baselines.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

std::vector<std::string> ReadNames(const std::filesystem::path& folder, bool subfolders) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty result as one with no matching entries.
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) {
        return names;
    }
    const unsigned char wanted = subfolders ? DT_DIR : DT_REG;
    while (const dirent* entry = ::readdir(handle)) {
        // The kind comes from d_type without a stat of the entry, so a symbolic link, or an entry
        // the file system reports as DT_UNKNOWN, is left out.
        if (entry->d_name[0] != '.' && entry->d_type == wanted) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(handle);
    return names;
}

bool BeforeInTheLists(const std::string& a, const std::string& b) {
    // ASCII folding by hand: strcasecmp would follow the locale that
    // QApplication sets.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int x = lower(static_cast<unsigned char>(a[i]));
        const int y = lower(static_cast<unsigned char>(b[i]));
        if (x != y) {
            return x < y;
        }
    }
    // Names equal but for case fall back to bytes, so "ABC" sorts before "abc". Without this they
    // would compare as equivalent, and std::sort, which is not stable, could leave them in either
    // order.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

void SortLikeTheLists(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), BeforeInTheLists);
}

QStringList AsText(const std::vector<std::string>& names) {
    QStringList text;
    text.reserve(qsizetype(names.size()));
    for (const std::string& name : names) {
        text.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
    return text;
}

namespace {

bool WildMatch(const char* p, const char* n) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            // The star tries the rest of the pattern at each position, and the end check comes
            // after the try so that an empty remainder counts too: "a*" matches "a".
            for (const char* rest = n;; ++rest) {
                if (WildMatch(p + 1, rest)) {
                    return true;
                }
                if (!*rest) {
                    return false;
                }
            }
        }
        if (!*n || (*p != '?' && lower(*p) != lower(*n))) {
            return false;
        }
    }
    return !*n;
}

} // namespace

bool PlainMatch(const std::string& pattern, const std::string& name) {
    if (pattern.empty() || pattern == "*") {
        return true;
    }
    if (pattern[0] == '*' && pattern.find_first_of("*?", 1) == std::string::npos) {
        // EndsWithoutCase folds the name but not the suffix, so the ending has to be lowered here:
        // "*.BMP" becomes ".bmp".
        std::string ending = pattern.substr(1);
        for (char& c : ending) {
            c = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
        }
        return EndsWithoutCase(name, ending);
    }
    return WildMatch(pattern.c_str(), name.c_str());
}

bool ParseMdirLine(std::string_view line, std::string& name, bool& folder) {
    // "BASE     EXT       size yyyy-mm-dd  hh:mm  long name"
    if (line.size() < 23 || line[0] == ' ' || line[8] != ' ') {
        return false;
    }
    const std::size_t date = line.find('-', 13);
    if (date == std::string_view::npos || date < 4 || date + 6 >= line.size() ||
        line[date + 3] != '-') {
        return false;
    }
    // The year starts four characters before the first dash, so the size column runs from 13 to
    // date - 4, which is date - 17 characters. With the dash at 28 that is 11 characters.
    folder = line.substr(13, date - 17).find("<DIR>") != std::string_view::npos;
    const std::size_t time = line.find(':', date);
    if (time == std::string_view::npos) {
        return false;
    }
    const std::size_t afterTime = line.find(' ', time);
    // Two spaces and more text after the time mean a long name; otherwise the name is rebuilt from
    // the padded columns, "LOGOW   " and "SYS" giving "LOGOW.SYS".
    if (afterTime != std::string_view::npos && afterTime + 2 <= line.size() &&
        line.substr(afterTime, 2) == "  " && afterTime + 2 < line.size()) {
        name = line.substr(afterTime + 2);
    } else {
        std::string_view base = line.substr(0, 8), ext = line.substr(9, 3);
        while (!base.empty() && base.back() == ' ') {
            base.remove_suffix(1);
        }
        while (!ext.empty() && ext.back() == ' ') {
            ext.remove_suffix(1);
        }
        name.assign(base);
        if (!ext.empty()) {
            name += '.';
            name.append(ext);
        }
    }
    return name != "." && name != "..";
}

std::string MtoolsConfiguration(const std::filesystem::path& image) {
    return "MTOOLS_LOWER_CASE=0\nMTOOLS_NO_VFAT=0\nMTOOLS_SKIP_CHECK=0\n"
           "MTOOLS_FAT_COMPATIBILITY=0\nMTOOLS_NAME_NUMERIC_TAIL=1\n"
           "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\nMTOOLS_LOCK_TIMEOUT=0\n"
           "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\ndefault_codepage=437\n"
           "drive k: file=\"" +
           image.string() + "\" codepage=437 mformat_only=0\n";
}
