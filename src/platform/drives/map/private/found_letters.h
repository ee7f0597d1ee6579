#pragma once

#include "found_drives.h"
#include "map/drive_map.h"
#include "map/letter_book.h"

#include <vector>

// The map's own drives with the found drives beside them, sorted by letter,
// and `letters` brought up to date. Nothing is looked at on disk: `mapDrives`
// is what the map folder gave, `found` what the mounts gave (in the order of
// their mount points). Every letter in `mapDrives` counts as held.
//
// - A disk that holds a letter keeps it wherever it is mounted now (a disk
//   known by its mount point only where it was). Mounted twice, it is the
//   drive once, on the mount point it had if that is one of them.
// - A disk that holds a letter and is not found now stays on it, not ready.
// - A map entry for a letter that a found disk holds is left out, and the
//   disk's drive says that it waits (mapEntryWaits).
// - A disk found now that the map names (an entry whose root is its mount
//   point) is the map's drive alone; any other takes the lowest letter from
//   c: on that no drive has held; none is left past z:.
std::vector<MappedDrive> LetterFoundDrives(std::vector<MappedDrive> mapDrives,
                                           const std::vector<FoundDrive>& found,
                                           LetterBook& letters);
