#include "directory_listing.h"

#include "directory_scan.h"
#include "name_compare.h"
#include "platform_error.h"

#include <string>
#include <vector>

namespace {

// Names are kept as host bytes until they are sorted, so that only the
// entries that are listed become QStrings.
QStringList List(const std::filesystem::path& dir, const QString& shownPath,
                 const std::function<bool(const DirectoryEntry&)>& keep) {
    std::vector<std::string> kept;
    const int error = ScanDirectory(dir, [&](const DirectoryEntry& entry) {
        if (entry.name[0] != '.' && keep(entry)) {
            kept.push_back(entry.name);
        }
    });
    if (error != 0) {
        throw SystemError(error, QStringLiteral("Cannot list the directory"), shownPath);
    }
    SortWithoutCase(kept);
    QStringList names;
    names.reserve(qsizetype(kept.size()));
    for (const std::string& name : kept) {
        names.append(QString::fromUtf8(name.data(), qsizetype(name.size())));
    }
    return names;
}

} // namespace

QStringList ListSubdirectories(const std::filesystem::path& dir, const QString& shownPath) {
    return List(dir, shownPath, [&](const DirectoryEntry& entry) {
        return KindOf(dir, entry) == EntryKind::Directory;
    });
}

QStringList ListMatchingFiles(const std::filesystem::path& dir, const FilePattern& pattern,
                              const QString& shownPath) {
    return List(dir, shownPath, [&](const DirectoryEntry& entry) {
        return pattern.matches(std::string_view(entry.name)) &&
               KindOf(dir, entry) == EntryKind::RegularFile;
    });
}
