#include "fat_listing.h"

#include "mtools_runner.h"
#include "names/text_lines.h"

#include "names/name_compare.h"

#include <QByteArrayView>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

std::size_t SkipSpaces(std::string_view line, std::size_t at) {
    while (at < line.size() && line[at] == ' ') {
        ++at;
    }
    return at;
}

// Where the word that starts at `at` ends, or npos when none starts there.
std::size_t SkipToken(std::string_view line, std::size_t at) {
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ') {
        ++at;
    }
    return at > start ? at : std::string::npos;
}

std::optional<FatEntry> ParseEntryLine(std::string_view line) {
    // One entry line of mdir's listing, in the date form our configuration
    // fixes: the 8.3 name in two columns of 8 and 3 characters, the size or
    // <DIR>, the date, the time, and the long name after two spaces.
    std::size_t at = 0;
    std::size_t baseEnd = 0;
    int characters = 0;
    while (at < line.size() && characters < 12) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (++characters == 8) {
            baseEnd = at;
        }
    }
    if (characters < 12 || at >= line.size() || line[at] != ' ') {
        return std::nullopt;
    }
    const std::size_t nameEnd = at;
    const std::size_t sizeStart = SkipSpaces(line, at);
    const std::size_t sizeEnd = SkipToken(line, sizeStart);
    if (sizeEnd == std::string::npos) {
        return std::nullopt;
    }
    const std::string_view size = line.substr(sizeStart, sizeEnd - sizeStart);
    const bool directory = size == "<DIR>";
    if (!directory && size.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t dateStart = SkipSpaces(line, sizeEnd);
    if (dateStart + 10 > line.size() || line[dateStart + 4] != '-' || line[dateStart + 7] != '-') {
        return std::nullopt;
    }
    const std::size_t timeStart = SkipSpaces(line, dateStart + 10);
    const std::size_t timeEnd = SkipToken(line, timeStart);
    if (timeEnd == std::string::npos || line.find(':', timeStart) >= timeEnd) {
        return std::nullopt;
    }
    // The name columns: base and extension, each padded with spaces.
    std::string_view base = line.substr(0, baseEnd);
    std::string_view ext = line.substr(baseEnd + 1, nameEnd - baseEnd - 1);
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    while (!ext.empty() && ext.back() == ' ') {
        ext.remove_suffix(1);
    }
    FatEntry entry;
    entry.shortName = ext.empty() ? std::string(base) : std::string(base) + "." + std::string(ext);
    entry.directory = directory;
    if (!directory &&
        std::from_chars(size.data(), size.data() + size.size(), entry.size).ec != std::errc()) {
        return std::nullopt; // past any FAT file's size
    }
    entry.name = timeEnd + 2 < line.size() && line.compare(timeEnd, 2, "  ") == 0
                     ? std::string(line.substr(timeEnd + 2))
                     : entry.shortName;
    return entry;
}

// mdir's count at the foot of a listing: "        3 files        12 bytes".
std::optional<std::size_t> SummaryCount(std::string_view line) {
    const std::size_t digits = SkipSpaces(line, 0);
    const std::size_t end = line.find_first_not_of("0123456789", digits);
    // A FAT folder holds at most 65,536 entries: a longer count is no count.
    if (end == digits || end == std::string_view::npos || end - digits > 6 ||
        (line.compare(end, 6, " file ") != 0 && line.compare(end, 7, " files ") != 0) ||
        line.size() < 6 || line.compare(line.size() - 6, 6, " bytes") != 0) {
        return std::nullopt;
    }
    std::size_t count = 0;
    std::from_chars(line.data() + digits, line.data() + end, count);
    return count;
}

} // namespace

std::optional<std::vector<FatEntry>> ParseListing(std::string_view output) {
    std::vector<FatEntry> entries;
    std::size_t entryLines = 0;
    std::optional<std::size_t> summary;
    std::size_t summaries = 0;
    ForEachLine(output, [&](std::string_view line) {
        if (std::optional<FatEntry> entry = ParseEntryLine(line)) {
            ++entryLines;
            if (entry->name != "." && entry->name != "..") {
                entries.push_back(std::move(*entry));
            }
        } else if (const auto count = SummaryCount(line)) {
            summary = count;
            ++summaries;
        }
    });
    // mdir prints long names as they are stored, so one that holds a line
    // break could add an entry line of its own making; the count at the
    // foot, which includes "." and "..", is mdir's own. An empty folder has
    // neither ("No files").
    if (entryLines == 0 && summaries == 0) {
        return entries;
    }
    if (summaries != 1 || *summary != entryLines) {
        return std::nullopt;
    }
    return entries;
}

std::optional<std::vector<std::vector<FatEntry>>> ParseListings(std::string_view output) {
    // A long name can forge a line of either kind, but then some listing no
    // longer adds up to its count.
    if (const std::size_t total = output.find("\nTotal files listed:");
        total != std::string_view::npos) {
        output = output.substr(0, total + 1);
    }
    constexpr std::string_view kHeading = "Directory for ";
    constexpr std::string_view kHeadingLine = "\nDirectory for ";
    std::vector<std::vector<FatEntry>> listings;
    std::size_t at = output.starts_with(kHeading) ? 0 : output.find(kHeadingLine);
    while (at != std::string_view::npos) {
        const std::size_t start = output.find('\n', at + 1);
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        const std::size_t next = output.find(kHeadingLine, start);
        std::optional<std::vector<FatEntry>> entries =
            ParseListing(output.substr(start, next == std::string_view::npos ? next : next - start));
        if (!entries) {
            return std::nullopt;
        }
        listings.push_back(std::move(*entries));
        at = next;
    }
    return listings;
}

std::optional<std::uint64_t> ListedFreeBytes(std::string_view output) {
    // The last line: a long name can forge lines, but only above the foot.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
        output.remove_suffix(1);
    }
    std::string_view line = output.substr(output.rfind('\n') + 1);
    constexpr std::string_view kFree = " bytes free";
    if (line.size() <= kFree.size() || line.substr(line.size() - kFree.size()) != kFree) {
        return std::nullopt;
    }
    line.remove_suffix(kFree.size());
    line.remove_prefix(SkipSpaces(line, 0));
    // "1 457 152": one to three digits, then groups of three, each after
    // one space.
    std::string digits;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        const std::string_view group = line.substr(at, end - at);
        if (group.empty() || group.size() > 3 || (at > 0 && group.size() != 3) ||
            group.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        digits += group;
        at = end + 1;
    }
    if (digits.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), bytes);
    return bytes;
}

std::string MtoolsPath(const std::vector<std::string>& components) {
    std::string path = MtoolsRunner::kDrive;
    path += '/';
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            path += '/';
        }
        path += MtoolsLiteral(components[i]);
    }
    return path;
}

bool IsShortName(const std::string& name) {
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos ||
        (dot != std::string::npos && ext.empty())) {
        return false;
    }
    for (char c : base + ext) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x21 || u >= 0x7f ||
            std::string_view("\"*+,/:;<=>?[\\]|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

const FatEntry* FindEntry(const std::vector<FatEntry>& entries, std::string_view name) {
    for (const FatEntry& entry : entries) {
        // FAT keeps one spelling of a name, in its long or its 8.3 form.
        if (EqualWithoutCase(entry.name, name) || EqualWithoutCase(entry.shortName, name)) {
            return &entry;
        }
    }
    return nullptr;
}

EntryMatch MatchEntry(const std::vector<FatEntry>& entries, std::string_view name) {
    EntryMatch match;
    match.entry = FindEntry(entries, name);
    if (!match.entry) {
        return match;
    }
    const FatEntry& found = *match.entry;
    for (const FatEntry& other : entries) {
        if (&other == &found) {
            continue;
        }
        for (const std::string* mine : {&found.name, &found.shortName}) {
            if (EqualWithoutCase(*mine, other.name) || EqualWithoutCase(*mine, other.shortName)) {
                match.twin = &other;
                break;
            }
        }
        if (match.twin) {
            break;
        }
    }
    match.unclear =
        found.name.find('?') != std::string::npos || found.shortName.find('?') != std::string::npos;
    return match;
}

bool MtoolsCanCreate(std::string_view name) {
    if (name.empty() || name.back() == ' ' || name.back() == '.' ||
        !QByteArrayView(name.data(), qsizetype(name.size())).isValidUtf8()) {
        return false;
    }
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        // A lead byte of 0xF0 or more starts a character past U+FFFF.
        if (u < 0x20 || u >= 0xF0 ||
            std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}
