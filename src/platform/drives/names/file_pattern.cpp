#include "names/file_pattern.h"

#include "names/host_name.h"
#include "names/name_compare.h"

#include <QList>

namespace {

// The matching pass, for UTF-16 folded names and for ASCII names alike.
// `equal(segmentChar, nameChar)` tells whether one pattern character (never
// a star) matches one name character.
template <typename Segment, typename Name, typename Equal>
bool SegmentMatchesAt(const Segment& segment, const Name& name, qsizetype pos, Equal equal) {
    for (qsizetype i = 0, size = qsizetype(segment.size()); i < size; ++i) {
        if (!equal(segment[i], name[pos + i])) {
            return false;
        }
    }
    return true;
}

template <typename Segment, typename Name, typename Equal>
bool MatchSegments(const std::vector<Segment>& segments, bool hasStar, const Name& name,
                   Equal equal) {
    const qsizetype size = qsizetype(name.size());
    const Segment& first = segments.front();
    if (!hasStar) {
        return size == qsizetype(first.size()) && SegmentMatchesAt(first, name, 0, equal);
    }
    const Segment& last = segments.back();
    if (!SegmentMatchesAt(first, name, 0, equal)) {
        return false;
    }
    qsizetype pos = qsizetype(first.size());
    const qsizetype lastStart = size - qsizetype(last.size());
    // The middle segments, each at its leftmost place: taking the leftmost
    // place never loses a match that a later place would give.
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        const Segment& segment = segments[i];
        qsizetype found = -1;
        for (qsizetype at = pos; at + qsizetype(segment.size()) <= lastStart; ++at) {
            if (SegmentMatchesAt(segment, name, at, equal)) {
                found = at;
                break;
            }
        }
        if (found < 0) {
            return false;
        }
        pos = found + qsizetype(segment.size());
    }
    return lastStart >= pos && SegmentMatchesAt(last, name, lastStart, equal);
}

} // namespace

DosPattern::DosPattern(QStringView pattern) {
    // A run of stars and question marks with at least one star is the same as
    // its question marks followed by one star ("*?*" == "?*"), so every
    // segment between two stars is non-empty.
    QString current;
    bool pendingStar = false;
    for (QChar c : pattern) {
        if (c == u'*') {
            pendingStar = true;
            continue;
        }
        ++minimumLength_;
        if (c != u'?' && pendingStar) {
            segments_.push_back(current);
            current.clear();
            pendingStar = false;
            hasStar_ = true;
        }
        current += c;
    }
    if (pendingStar) {
        segments_.push_back(current);
        current.clear();
        hasStar_ = true;
    }
    segments_.push_back(current);
    for (QString& segment : segments_) {
        segment = segment.toCaseFolded();
        const QByteArray utf8 = segment.toUtf8();
        ascii_ = ascii_ && IsAscii(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        asciiSegments_.emplace_back(utf8.constData(), std::size_t(utf8.size()));
    }
    if (!ascii_) {
        asciiSegments_.clear();
    }
    starThenEnding_ = ascii_ && hasStar_ && segments_.size() == 2 && segments_.front().isEmpty() &&
                      !segments_.back().contains(u'?');
}

bool DosPattern::matches(std::string_view name) const {
    // A plain ASCII name (IsPlainAscii) is shown as its bytes; any other is
    // matched as it is shown.
    if (ascii_ && IsPlainAscii(name)) {
        return matchesPlainAscii(name);
    }
    return matchesFolded(TextFromHostName(name).toCaseFolded());
}

bool DosPattern::matchesPlainAsciiOtherwise(std::string_view name) const {
    if (!ascii_) {
        return matchesFolded(TextFromHostName(name).toCaseFolded());
    }
    return qsizetype(name.size()) >= minimumLength_ &&
           MatchSegments(asciiSegments_, hasStar_, name,
                         [](char s, char n) { return s == '?' || s == AsciiLower(n); });
}

bool DosPattern::matchesFolded(QStringView name) const {
    if (name.size() < minimumLength_) {
        return false;
    }
    return MatchSegments(segments_, hasStar_, name,
                         [](QChar s, QChar n) { return s == u'?' || s == n; });
}

FilePattern::FilePattern(const QString& text) {
    for (QStringView piece : QStringView(text).split(u';')) {
        piece = piece.trimmed();
        if (!piece.isEmpty()) {
            add(piece);
        }
    }
    everything_ = everything_ || alternatives_.empty();
}

FilePattern FilePattern::Single(QStringView pattern) {
    FilePattern single;
    single.add(pattern);
    return single;
}

void FilePattern::add(QStringView piece) {
    alternatives_.emplace_back(piece);
    if (piece.endsWith(u".*")) {
        alternatives_.emplace_back(piece.chopped(2));
    }
    for (const DosPattern& alternative : alternatives_) {
        everything_ = everything_ || alternative.matchesEverything();
    }
}

bool FilePattern::matches(std::string_view name) const {
    return anyTakes([name](const DosPattern& p) { return p.matches(name); });
}

bool FilePattern::matches(const QString& name) const {
    return matches(HostNameFromText(name));
}
