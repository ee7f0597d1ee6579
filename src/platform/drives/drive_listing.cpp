/*
 * Lists a folder's subdirectories or files by reading the whole folder afresh from its drive, then
 * selecting rows by kind and pattern and turning them into names.
 */
#include "drive_file_system.h"

namespace {

// `rows` must come from this same `entries`; their order is the order of the result.
QStringList Shown(const FolderEntries& entries, const std::vector<std::uint32_t>& rows) {
    QStringList shown;
    shown.reserve(qsizetype(rows.size()));
    for (std::uint32_t row : rows) {
        shown.append(entries.shown(row));
    }
    return shown;
}

} // namespace

std::shared_ptr<FolderEntries> DriveFileSystem::ReadFolder(const ResolvedPath& folder) const {
    auto entries = std::make_shared<FolderEntries>();
    // If the drive raises midway, the entries gathered so far are dropped and the caller gets no
    // partial listing.
    DriveOf(folder).listEntries(
        folder, [&](std::string_view name, EntryKind kind) { entries->add(name, kind); });
    return entries;
}

// None means no watch is possible, as a FolderDrive answers for an NFS or SMB mount.
std::optional<std::filesystem::path> DriveFileSystem::WatchPath(const ResolvedPath& folder) const {
    return DriveOf(folder).watchPath(folder);
}

QStringList DriveFileSystem::ListSubdirectories(const ResolvedPath& folder) const {
    const auto entries = ReadFolder(folder);
    return Shown(*entries, entries->select(EntryKind::Directory, FilePattern(QString())));
}

QStringList DriveFileSystem::ListFiles(const ResolvedPath& folder,
                                       const FilePattern& pattern) const {
    const auto entries = ReadFolder(folder);
    // Files marked hidden or system on FAT arrive as HiddenFile, a kind not asked for here.
    return Shown(*entries, entries->select(EntryKind::RegularFile, pattern));
}
