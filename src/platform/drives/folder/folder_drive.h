#pragma once

#include "drive.h"
#include "host/file_descriptor.h"

#include <filesystem>
#include <optional>
#include <string>

// What a folder drive is told beyond its root.
struct FolderDriveOptions {
    // The map's entry for the drive, which a message may tell the user to
    // point at a disk image instead; "" where there is none to name.
    std::filesystem::path mapEntry;
    // Copies onto FAT served by a FUSE driver go ahead instead of being
    // refused. Only tests set it: this machine's tests reach a real FAT
    // file system through fusefat alone, and the drive's copy, fault and
    // kill tests run there too.
    bool allowFuseFatWrites = false;
};

// A drive whose root is a host folder (a mounted disk, an emulator's folder).
// The root is opened afresh for each operation, so a disk mounted there
// later is found, and every path is then opened below that descriptor: links
// are followed only while they stay on the drive. A FAT disk mounted through
// FUSE is read, never written (RefuseFatThroughFuse).
class FolderDrive : public Drive {
  public:
    // `mappedTo` is what the map says, for messages.
    FolderDrive(char letter, std::filesystem::path root, QString mappedTo,
                FolderDriveOptions options = {});

    ResolvedPath resolve(ResolvedPath path) override;
    Resolution resolveWithKind(ResolvedPath path) override;
    EntryKind kindOf(const ResolvedPath& path) override;
    void listEntries(const ResolvedPath& folder,
                     const std::function<void(std::string_view, EntryKind)>& visit) override;
    std::optional<std::filesystem::path> watchPath(const ResolvedPath& folder) override;
    OpenedFile openForReading(const ResolvedPath& file) override;
    void replace(const ResolvedPath& destination, const OpenedFile& source,
                 const QString& shownSource) override;

  private:
    enum class WalkEnd { Path, PathAndKind };
    // Resolves the path; with PathAndKind, also tells what it is (as kindOf
    // does) from what the walk learnt on the way.
    Resolution walk(ResolvedPath given, WalkEnd end) const;
    // Raises PlatformError when the root is not an openable directory.
    FileDescriptor openRoot() const;

    char letter_;
    std::filesystem::path root_;
    QString mappedTo_;
    FolderDriveOptions options_;
};

// The ordinary file `name` (one component, host bytes) in the host folder
// `folder`, which may lie on no drive (the working directory), matched as a
// resolution matches: the exact name first, else the first in sorted order
// that differs only in case. The folder is the user's, so links on the way
// to it are followed; only the one entry found is opened, and a link there
// only while it stays below the folder (beneath.h), never through "..", never
// absolute. A FIFO or device is not opened for reading at all. None where
// there is no such ordinary file (a hidden name, a file FAT marks hidden or
// system, a folder); raises PlatformError where the folder cannot be read or
// the entry leads out of it (EXDEV).
[[nodiscard]] std::optional<FoundFile> OpenFileInFolder(const std::filesystem::path& folder,
                                                        const std::string& name);
