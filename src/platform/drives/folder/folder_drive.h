#pragma once

#include "drive.h"

#include <filesystem>

// A drive whose root is a host folder (a mounted disk, an emulator's folder).
// The root is opened afresh for each operation, so a disk mounted there
// later is found, and every path is then opened below that descriptor: links
// are followed only while they stay on the drive.
class FolderDrive : public Drive {
  public:
    // `mappedTo` is what the map says, for messages.
    FolderDrive(char letter, std::filesystem::path root, QString mappedTo);

    void resolve(ResolvedPath& path) const override;
    EntryKind resolveWithKind(ResolvedPath& path) const override;
    EntryKind kindOf(const ResolvedPath& path) const override;
    void listEntries(const ResolvedPath& folder,
                     const std::function<void(std::string_view, EntryKind)>& visit) const override;
    std::optional<std::filesystem::path> watchPath(const ResolvedPath& folder) const override;
    OpenedFile openForReading(const ResolvedPath& file) const override;
    void replace(const ResolvedPath& destination, const OpenedFile& source,
                 const QString& shownSource) const override;

    // Raises PlatformError when the root is not an openable directory.
    FileDescriptor openRoot() const;

  private:
    // Resolves the path; with `kind`, also tells what it is (as kindOf does)
    // from what the walk learnt on the way.
    void walk(ResolvedPath& path, EntryKind* kind) const;

    char letter_;
    std::filesystem::path root_;
    QString mappedTo_;
};

// The error for a failed open below a drive's root: EXDEV means that a link
// leads off the drive.
[[noreturn]] void FailToOpenOnDrive(int error, const QString& what, const QString& drivePath);
