#pragma once

#include "names/ascii.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

// One DOS wildcard pattern: "*" matches any run of characters, "?" any one
// character, everything else itself, without regard to letter case.
//
// The pattern is kept as its literal segments between stars, so matching is
// one left-to-right pass: no backtracking, however many stars it holds.
class DosPattern {
  public:
    explicit DosPattern(QStringView pattern);

    // A host file name in UTF-8.
    bool matches(std::string_view name) const;
    // The same for a name known to be plain ASCII (IsPlainAscii), which a
    // folder's store finds once per name rather than at every match. A
    // folder of millions is filtered at each keystroke, so the usual shape,
    // a star and a plain ending ("*.bmp"), is tested here, inline.
    bool matchesPlainAscii(std::string_view name) const {
        if (!starThenEnding_) {
            return matchesPlainAsciiOtherwise(name);
        }
        const std::string& ending = asciiSegments_.back();
        if (name.size() < ending.size()) {
            return false;
        }
        const char* tail = name.data() + (name.size() - ending.size());
        for (std::size_t i = 0; i < ending.size(); ++i) {
            if (AsciiLower(tail[i]) != ending[i]) {
                return false;
            }
        }
        return true;
    }
    // Only stars: every name matches.
    bool matchesEverything() const { return hasStar_ && minimumLength_ == 0; }

  private:
    bool matchesPlainAsciiOtherwise(std::string_view name) const;
    // `foldedName` must already be case-folded (QString::toCaseFolded).
    bool matchesFolded(QStringView foldedName) const;

    std::vector<QString> segments_;          // case-folded; '?' stands for any character
    std::vector<std::string> asciiSegments_; // the same in lower case, for an ASCII pattern
    bool ascii_ = true;
    bool hasStar_ = false;
    // ASCII, one leading star, then an ending without "?".
    bool starThenEnding_ = false;
    qsizetype minimumLength_ = 0;
};

// What a file list shows: one or more DOS patterns separated by ";". Pieces
// are trimmed of blanks; an empty text, or one with only empty pieces, lists
// every file. As DOS users expect, "*.*" also matches a name without a dot,
// and generally "x.*" matches "x".
class FilePattern {
  public:
    explicit FilePattern(const QString& text);

    // One pattern taken as it stands: no ";" list, no trimming.
    static FilePattern Single(QStringView pattern);
    static bool HasWildcard(QStringView text) { return text.contains(u'*') || text.contains(u'?'); }

    bool matchesEverything() const { return everything_; }
    bool matches(std::string_view name) const;
    bool matchesPlainAscii(std::string_view name) const {
        return anyTakes([name](const DosPattern& p) { return p.matchesPlainAscii(name); });
    }
    bool matches(const QString& name) const;

  private:
    FilePattern() = default;
    void add(QStringView piece);
    template <typename Takes> bool anyTakes(Takes takes) const {
        if (everything_) {
            return true;
        }
        for (const DosPattern& alternative : alternatives_) {
            if (takes(alternative)) {
                return true;
            }
        }
        return false;
    }

    std::vector<DosPattern> alternatives_;
    bool everything_ = false;
};
