#pragma once

#include <QString>

#include <cstdint>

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
