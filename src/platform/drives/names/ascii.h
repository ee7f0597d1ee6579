#pragma once

// Letter case of ASCII alone: drive letters, 8.3 names and attribute letters,
// where the rest of Unicode has no say.

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The drive letter that `c` names, in lower case, or 0 where it is no letter.
constexpr char DriveLetterOf(char16_t c) {
    if (c >= u'a' && c <= u'z') {
        return char(c);
    }
    return c >= u'A' && c <= u'Z' ? AsciiLower(char(c)) : 0;
}
