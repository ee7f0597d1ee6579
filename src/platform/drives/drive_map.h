#pragma once

#include <QString>

#include <filesystem>
#include <vector>

// One drive letter of the map: the entry that stands for it (a link or a
// directory in the map folder, or "/" for the fallback drive) and what the
// entry says the drive's root is.
struct MappedDrive {
    char letter = 0;              // always lower case
    std::filesystem::path entry;  // the link or directory in the map
    std::filesystem::path target; // a link's target as written, else the entry
    // The root as the map gave it when it was read: the entry with its links
    // followed, or the entry itself when it led nowhere then (a disk that is
    // mounted later is still found through it).
    std::filesystem::path root;
    bool image = false;        // the entry leads to a file: a disk image, not a folder
    QString driveText() const; // "c:"
};

// The drive letters, read from a folder of "<letter>:" entries, which is how
// Wine's dosdevices folder is laid out.
class DriveMap {
  public:
    // Reads the folder once. With no such folder the map holds one drive, z:
    // on "/", so that pictures can still be browsed.
    static DriveMap Read(const std::filesystem::path& folder);

    // Where the map is looked for: $KORVANE_DRIVES, else
    // $XDG_DATA_HOME/korvane/drives (~/.local/share/korvane/drives).
    static std::filesystem::path DefaultFolder();

    const std::vector<MappedDrive>& drives() const { return drives_; }
    const MappedDrive* find(char letter) const; // either case
    const std::filesystem::path& folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::vector<MappedDrive> drives_; // sorted by letter
};
