#pragma once

#include "names/ascii.h"

#include <cstdint>
#include <cstring>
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

namespace name_words {

// Names are looked at eight bytes at a time while a folder is read: a
// million of them at once. Each test below tells exactly whether some byte
// of the word has the property, not which one.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

constexpr std::uint64_t AnyBelow(std::uint64_t w, unsigned n) { // n <= 128
    return (w - kOnes * n) & ~w & kHighs;
}
constexpr std::uint64_t AnyAbove(std::uint64_t w, unsigned n) { // n <= 127
    return ((w + kOnes * (127 - n)) | w) & kHighs;
}
constexpr std::uint64_t AnyEqual(std::uint64_t w, char c) {
    return AnyBelow(w ^ (kOnes * static_cast<unsigned char>(c)), 1);
}
constexpr bool AnyNotPlain(std::uint64_t w) {
    return (AnyBelow(w, 0x20) | AnyAbove(w, 0x7E) | AnyEqual(w, '%') | AnyEqual(w, '\\') |
            AnyEqual(w, '/')) != 0;
}

// The capitals' high bits of a word of bytes below 0x80. There no sum
// carries into the next byte, so a high bit set by adding 0x80 - 'A' and
// not by adding 0x80 - ('Z' + 1) marks a capital.
constexpr std::uint64_t Capitals(std::uint64_t w) {
    return (w + kOnes * (0x80 - 'A')) & ~(w + kOnes * (0x80 - 'Z' - 1)) & kHighs;
}
// The word with its capitals lowered (0x20 set in each).
constexpr std::uint64_t Lowered(std::uint64_t w) {
    return w | (Capitals(w) >> 2);
}

// Up to eight bytes from `p`, the rest of the word filled with `fill`.
inline std::uint64_t Load(const char* p, std::size_t n, char fill) {
    std::uint64_t w = kOnes * static_cast<unsigned char>(fill);
    std::memcpy(&w, p, n < 8 ? n : 8);
    return w;
}

} // namespace name_words

// Printable ASCII without "%", "\" and "/": a name that is shown exactly as
// its bytes. Host names never hold a "/", but one read from an image may.
inline bool IsPlainAscii(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); i += 8) {
        if (name_words::AnyNotPlain(name_words::Load(text.data() + i, text.size() - i, 'a'))) {
            return false;
        }
    }
    return true;
}

bool EqualWithoutCase(std::string_view a, std::string_view b);

// The key that names are sorted by: FoldedTextFromHostName in UTF-8, so that
// bytes that are not UTF-8 are never taken for each other, nor an escape for
// a "%" and two hex digits. Returns false, leaving `key` empty, when the key
// is the name itself (plain ASCII without capitals, nearly every name), so
// that it need not be kept twice.
bool FoldedSortKey(std::string_view name, std::string& key);
// The same, appending the key to `out` (when it is not the name itself).
bool AppendFoldedSortKey(std::string_view name, std::string& out);
// The same for a name known to be plain ASCII.
bool AppendPlainAsciiSortKey(std::string_view name, std::string& out);

// Sorts by FoldedSortKey first, then in byte order between names that differ
// only in case.
void SortWithoutCase(std::vector<std::string>& names);
