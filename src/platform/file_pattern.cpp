/*
 * Matches names against DOS wildcards without regard to letter case. A FilePattern splits its text
 * at semicolons into alternatives, and a name matches when one of them does. Each alternative is a
 * DosPattern, cut at its stars into segments: the first is held to the start of the name, the last
 * to its end, and the others are searched for in between. Patterns are folded when built, so names
 * must be folded before they are compared.
 */
#include "file_pattern.h"

namespace {

constexpr QChar kAnyChar = u'?';

// Checks no bounds: the caller makes sure that `name` holds segment.size() characters from `pos`
// on.
bool SegmentMatchesAt(const QString& segment, QStringView name, qsizetype pos) {
    const QChar* s = segment.constData();
    const QChar* n = name.data() + pos;
    for (qsizetype i = 0, size = segment.size(); i < size; ++i) {
        if (s[i] != kAnyChar && s[i] != n[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

DosPattern::DosPattern(QStringView pattern) {
    // A run of stars and question marks with at least one star is the same as
    // its question marks followed by one star ("*?*" == "?*"), so every
    // segment after the first ends up non-empty or the pattern ends in a star.
    QString current;
    bool pendingStar = false;
    for (QChar c : pattern) {
        if (c == u'*') {
            pendingStar = true;
            continue;
        }
        if (c == kAnyChar) {
            current += kAnyChar;
            ++minimumLength_;
            continue;
        }
        // The segment is closed only at the next ordinary character, so question marks after a
        // star still join the segment before it: "a*?b" gives "a?" and "b", with a minimum length
        // of 3.
        if (pendingStar) {
            segments_.push_back(current);
            current.clear();
            pendingStar = false;
            hasStar_ = true;
        }
        current += c;
        ++minimumLength_;
    }
    if (pendingStar) {
        segments_.push_back(current);
        current.clear();
        hasStar_ = true;
    }
    segments_.push_back(current);
    for (QString& segment : segments_) {
        segment = segment.toCaseFolded();
    }
}

bool DosPattern::matchesFolded(QStringView name) const {
    if (name.size() < minimumLength_) {
        return false;
    }
    if (!hasStar_) {
        return name.size() == segments_.front().size() &&
               SegmentMatchesAt(segments_.front(), name, 0);
    }
    const QString& first = segments_.front();
    const QString& last = segments_.back();
    if (!SegmentMatchesAt(first, name, 0)) {
        return false;
    }
    qsizetype pos = first.size();
    // Middle segments must end by here, leaving the last one its own characters: "a*bc*c" refuses
    // "axbc", whose "bc" would need the final "c".
    const qsizetype lastStart = name.size() - last.size();
    // The middle segments, each at its leftmost place: taking the leftmost
    // place never loses a match that a later place would give.
    for (std::size_t i = 1; i + 1 < segments_.size(); ++i) {
        const QString& segment = segments_[i];
        qsizetype found = -1;
        for (qsizetype at = pos; at + segment.size() <= lastStart; ++at) {
            if (SegmentMatchesAt(segment, name, at)) {
                found = at;
                break;
            }
        }
        if (found < 0) {
            return false;
        }
        pos = found + segment.size();
    }
    return lastStart >= pos && SegmentMatchesAt(last, name, lastStart);
}

FilePattern::FilePattern(const QString& text) {
    for (QStringView piece : QStringView(text).split(u';')) {
        piece = piece.trimmed();
        if (piece.isEmpty()) {
            continue;
        }
        add(piece);
    }
    // Text without a usable piece, such as " ; ", filters nothing out.
    everything_ = alternatives_.empty();
}

// Takes the pattern whole: a semicolon or outer space stays part of the name looked for.
FilePattern FilePattern::Single(QStringView pattern) {
    FilePattern single;
    single.add(pattern);
    return single;
}

void FilePattern::add(QStringView piece) {
    alternatives_.emplace_back(piece);
    // "*.*" also adds "*", so names without a dot match too.
    if (piece.endsWith(u".*")) {
        alternatives_.emplace_back(piece.chopped(2));
    }
}

bool FilePattern::matches(QStringView name) const {
    return everything_ || matchesFolded(name.toString().toCaseFolded());
}

bool FilePattern::matchesFolded(QStringView foldedName) const {
    if (everything_) {
        return true;
    }
    for (const DosPattern& alternative : alternatives_) {
        if (alternative.matchesFolded(foldedName)) {
            return true;
        }
    }
    return false;
}
