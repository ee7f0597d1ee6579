/*
 * Lists a directory's subdirectories or its files that match a pattern, sorted without regard to
 * case. Both public listings pass a filter to one shared scan, which drops dot names, collects
 * what the filter keeps and sorts it at the end.
 */
#include "directory_listing.h"

#include "directory_scan.h"
#include "platform_error.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

QStringList List(const std::filesystem::path& dir, const QString& shownPath,
                 const std::function<bool(const DirectoryEntry&, const QString&)>& keep) {
    QStringList names;
    const int error = ScanDirectory(dir, [&](const DirectoryEntry& entry) {
        if (entry.name[0] == '.') {
            return;
        }
        QString name = QString::fromStdString(entry.name);
        if (keep(entry, name)) {
            names.append(std::move(name));
        }
    });
    // A failed scan throws away the names gathered so far, so a caller never gets a partial list.
    if (error != 0) {
        throw SystemError(error, QStringLiteral("Cannot list the directory"), shownPath);
    }
    SortNamesWithoutCase(names);
    return names;
}

} // namespace

void SortNamesWithoutCase(QStringList& names) {
    // Each name is folded once here, not at every comparison. Names with equal keys fall back to
    // their own order: "README" comes before "Readme".
    std::vector<std::pair<QString, QString>> keyed;
    keyed.reserve(names.size());
    for (QString& name : names) {
        QString key = name.toCaseFolded();
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto& [key, name] : keyed) {
        names.append(std::move(name));
    }
}

QStringList ListSubdirectories(const std::filesystem::path& dir, const QString& shownPath) {
    return List(dir, shownPath, [&](const DirectoryEntry& entry, const QString&) {
        return KindOf(dir, entry) == EntryKind::Directory;
    });
}

QStringList ListMatchingFiles(const std::filesystem::path& dir, const FilePattern& pattern,
                              const QString& shownPath) {
    return List(dir, shownPath, [&](const DirectoryEntry& entry, const QString& name) {
        // The name is tested first, so KindOf runs only for entries that match.
        return pattern.matches(name) && KindOf(dir, entry) == EntryKind::RegularFile;
    });
}
