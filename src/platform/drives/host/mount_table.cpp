#include "host/mount_table.h"

#include "host/file_descriptor.h"

#include <fcntl.h>

namespace {

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end > at) {
            fields.push_back(line.substr(at, end - at));
        }
        at = end;
    }
    return fields;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

std::string ReadAll(const std::filesystem::path& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.valid()) {
        return text;
    }
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got <= 0) {
            return text;
        }
        text.append(buffer, std::size_t(got));
    }
}

} // namespace

std::string UnescapeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            const int value =
                (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value > 0 && value < 256) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = std::min(text.find('\n', start), text.size());
        const std::vector<std::string_view> fields = Fields(text.substr(start, newline - start));
        start = newline + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") {
            ++separator;
        }
        if (fields.size() < 5 || separator + 2 >= fields.size()) {
            continue;
        }
        entries.push_back({UnescapeMountField(fields[4]), std::string(fields[separator + 1]),
                           UnescapeMountField(fields[separator + 2])});
    }
    return entries;
}

bool IsFatFileSystem(const MountEntry& entry) {
    const std::string_view type = entry.fsType;
    if (type == "vfat" || type == "msdos") {
        return true;
    }
    // FUSE drivers name themselves after "fuse." ("fuse.fusefat", "fuse.fatfuse").
    return type.substr(0, 5) == "fuse." && type.find("fat") != std::string_view::npos &&
           type.find("exfat") == std::string_view::npos;
}

std::vector<MountEntry> ReadMountTable(const std::filesystem::path& path) {
    return ParseMountInfo(ReadAll(path));
}
