#pragma once

#include <QString>

#include <filesystem>

// Raises PlatformError (EROFS) where the folder open at `folderFd` is on a
// FAT file system that a FUSE driver serves (IsFatThroughFuse): such a
// driver stores new names wrongly and gives one cluster to two files, so a
// copy there damages the disk while it seems to work. The message says so
// and how to map the disk's image instead. `shownDestination` is the drive
// path being written; `mapEntry` the map's entry for the drive, which the
// message tells the user to make ("" where it names none).
void RefuseFatThroughFuse(int folderFd, const QString& shownDestination,
                          const std::filesystem::path& mapEntry,
                          const std::filesystem::path& mountTable);
