/*
 * Reads a folder's names with readdir, sorts them and turns them into QStrings, the plain work
 * that the listing rows are timed against. Callers read first, drop the names they do not want,
 * sort the std::strings and convert last.
 */
#include "baselines.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

std::vector<std::string> ReadNames(const std::filesystem::path& folder, bool subfolders) {
    std::vector<std::string> names;
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) {
        return names;
    }
    const unsigned char wanted = subfolders ? DT_DIR : DT_REG;
    while (const dirent* entry = ::readdir(handle)) {
        // The leading-dot test drops "." and ".." along with the hidden names. The kind comes with
        // the entry from readdir, so no name costs a stat.
        if (entry->d_name[0] != '.' && entry->d_type == wanted) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(handle);
    return names;
}

void SortLikeTheLists(std::vector<std::string>& names) {
    // ASCII folding by hand: strcasecmp would follow the locale that
    // QApplication sets.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : int(c); };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const int x = lower(static_cast<unsigned char>(a[i]));
            const int y = lower(static_cast<unsigned char>(b[i]));
            if (x != y) {
                return x < y;
            }
        }
        // Equal as far as the shorter goes: that one comes first. Names that differ only in case
        // fall back to bytes, so "A.bmp" precedes "a.bmp".
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
}

QStringList AsText(const std::vector<std::string>& names) {
    QStringList text;
    text.reserve(qsizetype(names.size()));
    for (const std::string& name : names) {
        text.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
    return text;
}
