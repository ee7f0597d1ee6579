#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FoundDrive;
struct MappedDrive;

// The drive letters of one run of the program: each letter that a drive has
// held since the start, and the found disk that holds each found drive's
// letter. The drive watcher keeps one and hands it to every reading of the
// map and the mounts (DriveMap::Read), which brings it up to date, so that a
// letter goes on naming the disk it named first: a disk mounted later at a
// place that sorts first takes a letter of its own, never one in use.
//
// A found disk is known by its volume serial and the mount's source (the
// device or image). Where the serial cannot be read (a FUSE server's name for
// a source, a device this user may not read) it is known by the source and
// the mount point instead, so another such disk mounted at the same place
// from the same source is taken for it.
class LetterBook {
  public:
    bool operator==(const LetterBook&) const = default;

  private:
    friend std::vector<MappedDrive> LetterFoundDrives(std::vector<MappedDrive> mapDrives,
                                                      const std::vector<FoundDrive>& found,
                                                      LetterBook& letters);

    struct HeldDisk {
        char letter = 0;
        std::string source;
        QString serial; // "" where it could not be read: then the mount point tells
        std::filesystem::path mountPoint; // where it is mounted, or was last
        QString label;                    // as last read
        bool operator==(const HeldDisk&) const = default;
    };

    std::uint32_t held_ = 0; // bit (letter - 'a') for each letter a drive has held
    std::vector<HeldDisk> disks_;
};
