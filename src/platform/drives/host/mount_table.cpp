#include "host/mount_table.h"

#include "names/host_name.h"
#include "platform_error.h"

#include <libmount.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

struct TableRelease {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
using Table = std::unique_ptr<libmnt_table, TableRelease>;

struct IteratorRelease {
    void operator()(libmnt_iter* iterator) const { mnt_free_iter(iterator); }
};

struct StreamClose {
    void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamClose>;

// `path` is empty for a table handed in as text.
PlatformError MountTableError(int number, const std::filesystem::path& path = {}) {
    if (path.empty()) {
        return PlatformError(
            number, QStringLiteral("Cannot read the mount table: %1.").arg(ReasonOf(number)));
    }
    return SystemError(number, QStringLiteral("Cannot read the mount table"),
                       TextFromHostPath(path.native()));
}

// Mountinfo text read only through the stream, never written.
Stream ReadingStream(std::string_view text) {
    Stream stream(fmemopen(const_cast<char*>(text.data()), text.size(), "r"));
    if (!stream) {
        throw MountTableError(errno);
    }
    return stream;
}

// A table that reads what it is then given as mountinfo, whatever its first
// line.
//
// libmount guesses a table's format from the first line it parses and keeps
// the guess: a first line that does not start with two numbers has the whole
// table read as fstab, so one damaged line would lose every mount after it
// and turn lines of three words into mounts. Two numbers alone start a
// mountinfo line but lack its other fields: they settle the guess and give no
// mount. Lines that libmount cannot parse are skipped, and told to no one (it
// would tell a parser error callback; none is set).
Table MountInfoTable() {
    Table table(mnt_new_table());
    if (!table) {
        throw MountTableError(ENOMEM);
    }
    const Stream settlesTheFormat = ReadingStream("0 0\n");
    if (const int failed = mnt_table_parse_stream(table.get(), settlesTheFormat.get(), "mountinfo");
        failed < 0) {
        throw MountTableError(-failed);
    }
    return table;
}

std::string FieldText(const char* field) {
    return field ? std::string(field) : std::string();
}

std::vector<MountEntry> EntriesOf(libmnt_table* table) {
    const std::unique_ptr<libmnt_iter, IteratorRelease> iterator(mnt_new_iter(MNT_ITER_FORWARD));
    if (!iterator) {
        throw MountTableError(ENOMEM);
    }
    std::vector<MountEntry> entries;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table, iterator.get(), &fs) == 0) {
        // The kernel gives every mount a type; libmount lets a line that
        // does not hold one through, and such a line is no mount.
        const std::string type = FieldText(mnt_fs_get_fstype(fs));
        if (type.empty()) {
            continue;
        }
        entries.push_back({FieldText(mnt_fs_get_target(fs)), type, FieldText(mnt_fs_get_source(fs)),
                           mnt_fs_get_devno(fs)});
    }
    return entries;
}

} // namespace

std::vector<MountEntry> ReadMountTable(const std::filesystem::path& path) {
    const Table table = MountInfoTable();
    // libmount opens the file close-on-exec and gives -errno when it cannot be
    // opened or read (a folder, an I/O error).
    if (const int failed = mnt_table_parse_file(table.get(), path.c_str()); failed < 0) {
        throw MountTableError(-failed, path);
    }
    return EntriesOf(table.get());
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    if (text.empty()) {
        return {}; // a stream over no bytes is refused
    }
    const Table table = MountInfoTable();
    const Stream stream = ReadingStream(text);
    if (const int failed = mnt_table_parse_stream(table.get(), stream.get(), "mountinfo");
        failed < 0) {
        throw MountTableError(-failed);
    }
    return EntriesOf(table.get());
}

bool IsFatFileSystem(const MountEntry& entry) {
    const std::string_view type = entry.fsType;
    return type == "vfat" || type == "msdos" || IsFatThroughFuse(entry);
}

bool IsFatThroughFuse(const MountEntry& entry) {
    const std::string_view type = entry.fsType;
    std::string_view driver;
    if (type.substr(0, 5) == "fuse.") {
        driver = type.substr(5);
    } else if (type.substr(0, 8) == "fuseblk.") {
        driver = type.substr(8); // a driver that was handed a block device
    } else {
        return false;
    }
    return driver.find("fat") != std::string_view::npos &&
           driver.find("exfat") == std::string_view::npos;
}

const MountEntry* MountOfDevice(const std::vector<MountEntry>& mounts, dev_t device) {
    for (const MountEntry& entry : mounts) {
        if (entry.device == device) {
            return &entry;
        }
    }
    return nullptr;
}
