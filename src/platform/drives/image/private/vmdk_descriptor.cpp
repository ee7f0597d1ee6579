/*
 * Reads the text of a VMDK descriptor into its fields and extents, and writes that text out again
 * with other file names in the extent lines. Both passes cut the text at newlines and ask the same
 * helper which lines are extents, so the extents found by the first pass match the lines met by
 * the second in order. The helpers work on views into the caller's text and take words off the
 * front; what is kept is copied into strings.
 */
#include "vmdk_descriptor.h"

#include <charconv>

namespace {

// Blanks as QEMU's sscanf of a line skips them: every one of C's white
// spaces. A line that QEMU reads as an extent must be read as one here too,
// or QEMU would open a file that Korvane never checked.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// The word at the start of `s`, taken off it with the blanks after it.
std::string_view TakeWord(std::string_view& s) {
    std::size_t end = 0;
    // Expects no leading blank, or the word comes out empty. "RW 4192 FLAT" gives "RW" and leaves
    // "4192 FLAT".
    while (end < s.size() && !IsBlank(s[end])) {
        ++end;
    }
    const std::string_view word = s.substr(0, end);
    s = Trimmed(s.substr(end));
    return word;
}

std::optional<std::int64_t> Number(std::string_view word) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be one decimal number that fits 64 bits: "12x", an empty word and an
    // overflow give none, while "-5" passes and is left to the caller's range check.
    if (word.empty() || error != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

// Whether the line is one of the extents: it starts with an access word,
// as QEMU reads them.
bool IsExtentLine(std::string_view line) {
    // `line` is this function's own copy of the view, so the caller's still starts at the access
    // word.
    const std::string_view access = TakeWord(line);
    return access == "RW" || access == "RDONLY" || access == "NOACCESS";
}

std::optional<VmdkExtent> ParseExtent(std::string_view line) {
    VmdkExtent extent;
    // RW 4192 FLAT "a b.vmdk" 63 gives access RW, 4192 sectors, type FLAT, name a b.vmdk and
    // offset 63. Each TakeWord moves `line` on, so the order of these calls is the order of the
    // fields.
    extent.access = TakeWord(line);
    const std::optional<std::int64_t> sectors = Number(TakeWord(line));
    extent.type = TakeWord(line);
    if (!sectors || *sectors <= 0 || extent.type.empty() || !line.starts_with('"')) {
        return std::nullopt;
    }
    extent.sectors = *sectors;
    // The name runs to the next quote and is not taken as a word, since it may hold blanks.
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    extent.name = line.substr(1, close - 1);
    line = Trimmed(line.substr(close + 1));
    // The offset may be missing, but what follows the name must be one number of 0 or more and
    // nothing after it.
    if (!line.empty()) {
        extent.offset = Number(TakeWord(line));
        if (!extent.offset || *extent.offset < 0 || !line.empty()) {
            return std::nullopt;
        }
    }
    return extent;
}

// A value as the descriptor writes it, without its quotes.
std::string Unquoted(std::string_view value) {
    value = Trimmed(value);
    // A lone quote is shorter than a pair and stays as it is.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

} // namespace

bool VmdkDescriptor::hasParent() const {
    // A hint counts as a parent whatever the CID says, even an empty hint. With no hint, a missing
    // CID means no parent.
    return parentHint.has_value() || (!parentCid.empty() && parentCid != "ffffffff");
}

std::optional<VmdkDescriptor> ParseVmdkDescriptor(std::string_view text, std::string* bad) {
    VmdkDescriptor descriptor;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trimmed(text.substr(0, end));
        // The last line may lack a newline. npos + 1 would wrap to 0 and leave the text as it was,
        // and the loop would not end.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Looked at before the "=" below, since an extent's file name may contain one and the line
        // would then pass for a key.
        if (IsExtentLine(line)) {
            std::optional<VmdkExtent> extent = ParseExtent(line);
            // One malformed extent gives up the whole descriptor, and `bad`, which must not be
            // null, is written only then.
            if (!extent) {
                *bad = line;
                return std::nullopt;
            }
            descriptor.extents.push_back(std::move(*extent));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        // Split at the first "=", so a value may hold more of them. A key that appears twice keeps
        // its last value.
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string value = Unquoted(line.substr(equals + 1));
        if (key == "createType") {
            descriptor.createType = value;
        } else if (key == "CID") {
            descriptor.cid = value;
        } else if (key == "parentCID") {
            descriptor.parentCid = value;
        } else if (key == "parentFileNameHint") {
            descriptor.parentHint = value;
        }
    }
    return descriptor;
}

std::string VmdkDescriptorNaming(std::string_view text, const VmdkDescriptor& descriptor,
                                 const std::vector<std::string>& paths) {
    std::string copy;
    std::size_t next = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Trimmed for the test alone: other lines are copied with their blanks and any carriage
        // return.
        if (!IsExtentLine(Trimmed(line))) {
            copy += line;
        } else {
            // `next` counts extent lines, and at() throws std::out_of_range where the descriptor
            // or `paths` has fewer entries than the text has such lines.
            const VmdkExtent& extent = descriptor.extents.at(next);
            copy += extent.access + " " + std::to_string(extent.sectors) + " " + extent.type +
                    " \"" + paths.at(next) + "\"";
            if (extent.offset) {
                copy += " " + std::to_string(*extent.offset);
            }
            ++next;
        }
        // A last line without a newline gets none in the copy either.
        if (end != std::string_view::npos) {
            copy += '\n';
        }
    }
    return copy;
}
