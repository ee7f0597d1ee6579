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
    char letter_;
    std::filesystem::path root_;
    QString mappedTo_;
};

// The error for a failed open below a drive's root: EXDEV means that a link
// leads off the drive.
[[noreturn]] void FailToOpenOnDrive(int error, const QString& what, const QString& drivePath);

// Whether the folder's file system matches names without regard to case (FAT,
// exFAT, SMB, a case-folding ext4 folder), or may: then a name that opens is
// not proof of how it is stored.
bool MayIgnoreCase(int folderFd);
