#pragma once

#include <string>
#include <string_view>
#include <vector>

// Host file names are UTF-8 bytes. These compare them without regard to
// letter case: ASCII names byte by byte, folding as they go, which is what
// nearly every name on an old PC's drive is; other names through QString's
// case folding, which agrees with the ASCII rule wherever both apply.

inline bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Printable ASCII without "%": a name that is shown exactly as its bytes.
inline bool IsPlainAscii(std::string_view text) {
    for (char c : text) {
        if (c < 0x20 || c > 0x7E || c == '%') {
            return false;
        }
    }
    return true;
}

inline char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool EqualWithoutCase(std::string_view a, std::string_view b);

// The key that names are sorted by: the shown text (TextFromHostName) case
// folded, in UTF-8, so that bytes that are not UTF-8 are never taken for each
// other. Returns false, leaving `key` empty, when the key is the name itself
// (printable ASCII without capitals, nearly every name), so that it need not
// be kept twice.
bool FoldedSortKey(std::string_view name, std::string& key);
// The same, appending the key to `out` (when it is not the name itself):
// a folder's store writes keys straight into its buffer.
bool AppendFoldedSortKey(std::string_view name, std::string& out);

// Sorts by FoldedSortKey first, then in byte order between names that differ
// only in case.
void SortWithoutCase(std::vector<std::string>& names);
