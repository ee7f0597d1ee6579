// The mount-table reader over any text: it never crashes, an unescaped field
// is never longer than the table, and a line that it takes has the fields a
// mountinfo line has.

#include "fuzz_support.h"
#include "host/mount_table.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SlowInputGuard guard;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<MountEntry> entries = ParseMountInfo(text);
    std::size_t lines = 1;
    for (char c : text) {
        lines += c == '\n';
    }
    Check(entries.size() <= lines, "more mounts than lines");
    for (const MountEntry& entry : entries) {
        // The kernel may give a mount no source ("- tmpfs  rw"), never no type.
        Check(!entry.fsType.empty(), "a mount without a type");
        Check(entry.mountPoint.size() <= size && entry.source.size() <= size,
              "a field longer than the table");
        (void)IsFatFileSystem(entry);
    }
    return 0;
}
