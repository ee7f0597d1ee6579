#pragma once

#include "map/letter_book.h"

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
    // Where a drive that the map does not name comes from ("found: the
    // FAT disk mounted at /media/oldpc, label OLDPC"); "" for the map's own.
    QString origin;
    bool image = false; // the entry leads to a file: a disk image, not a folder
    // A found disk's letter, kept for it while it is not mounted: no drive
    // stands on the letter, and this says why ("the FAT disk last mounted at
    // /media/oldpc, label OLDPC, is not mounted"); "" while the drive is ready.
    // `root` is then where the disk was mounted.
    QString notReady = {};
    // The map gained an entry for this letter while a found disk held it: the
    // disk keeps the letter, and the entry takes effect at the next start.
    bool mapEntryWaits = false;
    QString driveText() const; // "c:"
    bool operator==(const MappedDrive&) const = default;
};

// The drive letters, read from a folder of "<letter>:" entries, which is how
// Wine's dosdevices folder is laid out.
class DriveMap {
  public:
    // Reads the folder once. Unless the folder names z: itself (as a Wine
    // prefix does), z: is on "/", so every host folder has a drive-letter
    // form. With a mount table (in the form of /proc/self/mountinfo), the
    // mounted old-PC system drives it lists that the map does not name are
    // added: the first as c: where the map has no c:, the others on the next
    // free letters after it, in the order of their mount points.
    static DriveMap Read(const std::filesystem::path& folder);
    static DriveMap Read(const std::filesystem::path& folder,
                         const std::filesystem::path& mountTable);
    // The same, in a run whose drives so far `letters` holds, which comes
    // back up to date: a found disk keeps the letter it has (one that is not
    // mounted stays on it, not ready), a disk found now takes the lowest
    // letter from c: on that no drive of the run has held, and a map entry for
    // a letter that a found disk holds waits for the next start. A first read
    // with an empty book gives what the two-argument form gives.
    static DriveMap Read(const std::filesystem::path& folder,
                         const std::filesystem::path& mountTable, LetterBook& letters);

    // Where the map is looked for: $KORVANE_DRIVES, else
    // $XDG_DATA_HOME/korvane/drives (~/.local/share/korvane/drives).
    static std::filesystem::path DefaultFolder();

    const std::vector<MappedDrive>& drives() const { return drives_; }
    const MappedDrive* find(char letter) const; // either case
    const std::filesystem::path& folder() const { return folder_; }
    bool operator==(const DriveMap&) const = default;

  private:
    void sort();

    std::filesystem::path folder_;
    std::vector<MappedDrive> drives_; // sorted by letter
};
