#pragma once

#include "drive.h"
#include "map/drive_map.h"
#include "names/file_pattern.h"
#include "names/folder_entries.h"

#include <QString>
#include <QStringList>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

// What the drives may do beyond the ordinary.
struct DriveOptions {
    // Folder drives copy onto FAT served by a FUSE driver instead of
    // refusing to (FolderDriveOptions). Only tests set it.
    bool allowFuseFatWrites = false;
};

// The old machine's drives. Everything the program does with files goes
// through here, in drive-letter paths; no other layer sees a host path.
class DriveFileSystem {
  public:
    DriveFileSystem(DriveMap map, const std::filesystem::path& workingDirectory,
                    DriveOptions options = {});

    const DriveMap& map() const { return map_; }
    // Takes a newly read map, as when the map folder or the mounts change.
    void ReplaceMap(DriveMap map);

    // Raises PlatformError for an empty path, an unmapped drive, a found
    // drive that is not ready (ENOMEDIUM: its disk is not mounted), a drive
    // whose root cannot be opened, a link that leads off the drive, or a
    // current directory on no drive.
    ResolvedPath Resolve(const QString& path) const;

    // The path taken apart without looking at the disk: drive and components
    // as given, with "." and ".." applied. Raises as Resolve does, but for a
    // drive whose root is missing.
    ResolvedPath Parse(const QString& path) const;

    // Resolves a path that must name an existing directory; raises
    // PlatformError when it does not.
    ResolvedPath ResolveDirectory(const QString& path) const;

    // An existing folder's entries, read once: what the directory and file
    // lists show, hidden entries left out.
    std::shared_ptr<FolderEntries> ReadFolder(const ResolvedPath& folder) const;
    // The host folder a watcher may follow for an existing folder, or none
    // when its drive cannot be watched (see Drive::watchPath).
    std::optional<std::filesystem::path> WatchPath(const ResolvedPath& folder) const;

    // The same listings as text: hidden entries left out, sorted without
    // regard to letter case, names as shown text.
    QStringList ListSubdirectories(const ResolvedPath& folder) const;
    QStringList ListFiles(const ResolvedPath& folder, const FilePattern& pattern) const;

    // Opens an existing regular file for reading; raises PlatformError for
    // a missing file, a directory or anything else.
    OpenedFile OpenForReading(const QString& path) const;
    OpenedFile OpenForReading(const ResolvedPath& file) const;

    // The host path in drive-letter form through the drive whose root is its
    // longest prefix, or the empty text when it lies on no mapped drive.
    QString ToDrivePath(const std::filesystem::path& hostPath) const;

    // The working directory in drive-letter form (empty when on no drive).
    const QString& currentDirectory() const { return currentDirectory_; }

    // The ordinary file `name` (one name, no path) in the host's working
    // directory itself, whether or not a drive reaches it, confined to that
    // directory (OpenFileInFolder): none where there is no such file.
    // Raises PlatformError where the directory cannot be read, or the name
    // is a link that leads out of it.
    [[nodiscard]] std::optional<FoundFile> OpenInWorkingDirectory(const QString& name) const;

    // The stored name of the first ordinary file that matches the path ("*"
    // and "?" in its last component are wildcards), or "".
    QString LookUpName(const QString& path) const;
    // The same for a name in a folder already read.
    static QString LookUpName(const FolderEntries& folder, const QString& name) {
        return folder.firstFile(name);
    }

    // Raises PlatformError (ENOTUNIQ) where a folder on the path's way, the
    // one that holds its last component included, has more than one entry
    // matching the path's name there without regard to letter case; the
    // message names them all. The old system could not tell such twins
    // apart, while here the spelling of a path picks one of them. Counted are
    // the entries the folder lists (files that FAT marks hidden included) and
    // the one the path reaches, which the listing may leave out (a link to
    // nothing, a FIFO, a hidden file on a disk image). Names that start with
    // a dot are not listed: only another such name can be their twin, and
    // the fixed paths this guards have none. One resolution, and one listing
    // of each folder on the way; raises as those do.
    void RequireOneSpelling(const QString& path) const;

    // A disk image drive as the drive list shows it: the image's file name
    // and its volume's label ("oldpc.img, OLDPC").
    QString ImageDescription(char letter) const;

    // Replaces the destination atomically with the source's bytes.
    void CopyFile(const QString& source, const QString& destination,
                  CopyWatch* watch = nullptr) const;

  private:
    // Resolve, and what the path is when it exists (else Other).
    Resolution ResolveWithKind(const QString& path) const;
    const MappedDrive& DriveOrError(char letter) const;
    // The drives keep what they learn of their disks in a session, so the
    // file system hands out drives it may change.
    Drive& DriveOf(const ResolvedPath& path) const;

    std::filesystem::path workingDirectory_;
    DriveOptions options_;
    DriveMap map_;
    std::array<std::shared_ptr<Drive>, 26> drives_;
    QString currentDirectory_;
};
