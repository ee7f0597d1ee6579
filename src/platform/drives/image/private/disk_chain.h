#pragma once
// TEMPORARY STUB (lead) - replaced by branch chain
#include "disk_format.h"
#include "host/file_descriptor.h"
#include <QString>
#include <filesystem>
#include <vector>
struct DiskLink {
    FileDescriptor fd;
    DiskFormat format;
    QString shown;
};
inline std::vector<DiskLink> OpenBackingChain(int, const std::filesystem::path&, DiskFormat,
                                              const QString&) {
    return {};
}
inline void RequireNoDependents(int, const std::filesystem::path&, const QString&) {}
