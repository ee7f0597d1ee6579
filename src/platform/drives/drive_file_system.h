#pragma once

#include "drive_map.h"

#include <QString>
#include <QStringList>

#include <filesystem>

// A drive-letter path after resolution: the drive's host root and the
// components below it, spelled as stored on disk where they exist and as
// given where they do not (a file that is about to be created).
struct ResolvedPath {
    char letter = 0;            // the drive, lower case
    std::filesystem::path root; // the drive's root on the host, canonical
    QStringList components;
    qsizetype existing = 0; // how many leading components exist on disk

    bool exists() const { return existing == components.size(); }
    bool parentExists() const { return existing + 1 >= components.size(); }
    std::filesystem::path host() const;
    QString drivePath() const;   // "c:\windows\logow.sys", drive in lower case
    ResolvedPath parent() const; // the root's parent is the root
};

// The old machine's drives over host directories. Everything the program does
// with files goes through here, in drive-letter paths; no other layer sees a
// host path.
class DriveFileSystem {
  public:
    DriveFileSystem(DriveMap map, const std::filesystem::path& workingDirectory);

    const DriveMap& map() const { return map_; }

    // Raises PlatformError for an empty path, an unmapped drive, a drive
    // whose root cannot be opened, or a current directory on no drive.
    ResolvedPath Resolve(const QString& path) const;

    // The path taken apart without looking at the disk: drive, root and
    // components as given, with "." and ".." applied. Raises as Resolve does,
    // but for a drive whose root is missing.
    ResolvedPath Parse(const QString& path) const;

    // Resolves a path that must name an existing directory; raises
    // PlatformError when it does not.
    ResolvedPath ResolveDirectory(const QString& path) const;

    // The host path in drive-letter form through the drive whose root is its
    // longest prefix, or the empty text when it lies on no mapped drive.
    QString ToDrivePath(const std::filesystem::path& hostPath) const;

    // The working directory in drive-letter form (empty when on no drive).
    const QString& currentDirectory() const { return currentDirectory_; }

    // The stored name of the first ordinary file that matches the path ("*"
    // and "?" in its last component are wildcards), or "".
    QString LookUpName(const QString& path) const;

    // Replaces the destination atomically with the source's bytes.
    void CopyFile(const QString& source, const QString& destination) const;

  private:
    const MappedDrive& DriveOrError(char letter) const;
    // Raises PlatformError when the drive's root is not an existing directory.
    void CheckDriveRoot(const MappedDrive& drive) const;

    DriveMap map_;
    QString currentDirectory_;
};
