#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One line of a VMDK descriptor's extents: ACCESS SECTORS TYPE "NAME" [OFFSET].
struct VmdkExtent {
    std::string access; // "RW", "RDONLY", "NOACCESS"
    std::int64_t sectors = 0;
    std::string type;                   // "FLAT", "SPARSE", "ZERO", "VMFS", ...
    std::string name;                   // the file, as the descriptor names it
    std::optional<std::int64_t> offset; // where a flat extent starts in its file, in sectors
};

// What a VMDK's descriptor says: the kind of disk, its parent, and the
// files that hold its data.
struct VmdkDescriptor {
    std::string createType;
    std::string cid;
    std::string parentCid; // "ffffffff" where the disk has no parent
    std::optional<std::string> parentHint;
    std::vector<VmdkExtent> extents;

    bool hasParent() const;
};

// The descriptor in `text`, or none where an extent line is malformed,
// with the line in `bad`. Lines it does not know are passed over, as QEMU
// passes them over.
std::optional<VmdkDescriptor> ParseVmdkDescriptor(std::string_view text, std::string* bad);

// The descriptor `text` with the extent lines of `descriptor` (which was
// parsed from it) naming `paths[i]` instead, every other line kept.
std::string VmdkDescriptorNaming(std::string_view text, const VmdkDescriptor& descriptor,
                                 const std::vector<std::string>& paths);
