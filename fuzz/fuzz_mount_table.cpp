// The mount-table reader over any text: it never crashes, an unescaped field
// is never longer than its escaped form, and a line that it takes has the
// fields a mountinfo line has.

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
        Check(!entry.fsType.empty() && !entry.source.empty(), "a mount without type or source");
        Check(entry.mountPoint.size() <= size && entry.source.size() <= size,
              "a field longer than the table");
        IsFatFileSystem(entry);
    }
    Check(UnescapeMountField(text).size() <= size, "unescaping made a field longer");
    return 0;
}
