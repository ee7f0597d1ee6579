#pragma once

#include <QString>

#include <cstdint>

// What tells one FAT volume from another without reading its files: the
// label a person gave it and the serial its formatter wrote.
struct FatVolumeIdentity {
    QString label;  // as FatVolumeLabel gives it
    QString serial; // "D154-4B92", or "" where there is none
    bool operator==(const FatVolumeIdentity&) const = default;
};

// The label and serial of the FAT volume in `size` bytes of `fd` from
// `offset` (a size of 0: all that follows), each "" where there is none (no
// FAT file system there at all: both).
//
// The serial is libblkid's UUID: the volume ID of the extended boot record,
// which DOS 4 and later write at formatting. A FAT12 or FAT16 volume without
// that record has none, and libblkid gives none for an ID of 0, which tools
// write when told to make no serial.
[[nodiscard]] FatVolumeIdentity FatVolumeIdentityOf(int fd, std::uint64_t offset,
                                                    std::uint64_t size);

// The label of the FAT volume in `size` bytes of `fd` from `offset` (a size
// of 0: all that follows), as shown text (names/host_name.h), or "" where
// there is none: no FAT file system there, no label, or "NO NAME", which
// formatters write for none.
//
// The label is the root folder's volume label entry (libblkid's LABEL), the
// one that DOS and Windows show and that mlabel reads and writes. The copy in
// the boot sector (libblkid's LABEL_FATBOOT) is not taken: not every program
// that sets or removes a label updates it, so it may be stale, and a volume
// whose only label is there shows none.
[[nodiscard]] QString FatVolumeLabel(int fd, std::uint64_t offset, std::uint64_t size);
