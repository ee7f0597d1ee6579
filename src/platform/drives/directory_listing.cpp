#include "drive_file_system.h"

#include "host_name.h"
#include "name_compare.h"

namespace {

// Names are kept as host bytes until they are sorted, so that only the
// entries that are listed become text.
QStringList AsSortedText(std::vector<std::string> names) {
    SortWithoutCase(names);
    QStringList shown;
    shown.reserve(qsizetype(names.size()));
    for (const std::string& name : names) {
        shown.append(TextFromHostName(name));
    }
    return shown;
}

} // namespace

QStringList DriveFileSystem::ListSubdirectories(const ResolvedPath& folder) const {
    return AsSortedText(DriveOf(folder).listNames(folder, EntryKind::Directory,
                                                  [](std::string_view) { return true; }));
}

QStringList DriveFileSystem::ListFiles(const ResolvedPath& folder,
                                       const FilePattern& pattern) const {
    return AsSortedText(
        DriveOf(folder).listNames(folder, EntryKind::RegularFile,
                                  [&](std::string_view name) { return pattern.matches(name); }));
}
