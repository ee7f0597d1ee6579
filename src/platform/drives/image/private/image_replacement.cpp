#include "image_replacement.h"

#include "names/ascii.h"
#include "names/host_name.h"
#include "names/text_lines.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr const char* kNew = "~KORVANE.NEW";
constexpr const char* kOld = "~KORVANE.OLD";
constexpr const char* kJournalName = "KORVANE.JNL";
constexpr const char* kJournalPath = "k:/KORVANE.JNL";

} // namespace

namespace {

// The refusal of a volume found damaged, with how to repair it for its layout.
PlatformError Damaged(const FatVolume& image, const QString& more = QString()) {
    const QString how =
        image.partition() == 0
            ? QStringLiteral("Repair it with \"fsck.fat -a %1\", or with ScanDisk in the old "
                             "system.")
                  .arg(image.shown())
            : QStringLiteral("Repair it as root: \"losetup -P --show -f %1\" prints a loop "
                             "device /dev/loopN; run \"fsck.fat -a /dev/loopNp%2\" on its "
                             "partition and \"losetup -d /dev/loopN\" after; or use ScanDisk in "
                             "the old system.")
                  .arg(image.shown())
                  .arg(image.partition());
    return PlatformError(EIO, QStringLiteral("The FAT file system in the disk image %1 is damaged, "
                                             "so Korvane does not write to it.%2 %3")
                                  .arg(image.shown(), more, how));
}

// fsck.fat -a where fsck.fat -n finds no more than what a Korvane command
// cut short leaves: damage of any other kind is not Korvane's to repair (a
// repair may cut a user's file short), and a copy of Korvane's that was cut
// short waits for the user's repair.
void RepairOwnLeftovers(const FatVolume& image) {
    switch (image.check()) {
    case FatCheck::Clean:
        return;
    case FatCheck::StaleFreeCount: // mcopy, cut short, leaves it so too
    case FatCheck::Leftovers:
        image.repair();
        return;
    case FatCheck::Damaged:
        throw Damaged(image, QStringLiteral(" A copy of Korvane's was cut short on it, and is "
                                            "finished or undone at the first write after the "
                                            "repair."));
    }
}

} // namespace

void RequireClean(const FatVolume& image) {
    if (!image.checksClean()) {
        throw Damaged(image);
    }
}

void RequireDistinct(const EntryMatch& match, const ResolvedPath& folder, const QString& path,
                     const QString& image) {
    if (match.twin) {
        throw PlatformError(
            ENOTUNIQ,
            QStringLiteral("Cannot use %1: the directory %2 of the disk image %3 holds two "
                           "entries that mtools takes for each other, \"%4\" (8.3 name %5) and "
                           "\"%6\" (8.3 name %7), so Korvane uses neither. Rename one of them "
                           "on the old system.")
                .arg(PathForMessage(path), PathForMessage(folder.drivePath()), image,
                     TextFromHostName(match.entry->name), TextFromHostName(match.entry->shortName),
                     TextFromHostName(match.twin->name), TextFromHostName(match.twin->shortName)));
    }
    if (match.unclear) {
        throw PlatformError(
            EILSEQ, QStringLiteral("Cannot use %1: the directory %2 of the disk image %3 holds "
                                   "\"%4\" (8.3 name %5), a name that mtools does not show as "
                                   "it is stored. Rename it on the old system.")
                        .arg(PathForMessage(path), PathForMessage(folder.drivePath()), image,
                             TextFromHostName(match.entry->name),
                             TextFromHostName(match.entry->shortName)));
    }
}

bool IsTemporaryName(const std::string& shortName) {
    return shortName == kNew || shortName == kOld;
}

namespace {

FileDescriptor TextFile(const std::string& text) {
    FileDescriptor fd(::memfd_create("korvane-text", MFD_CLOEXEC));
    // A short write is followed by another, which fails with the real errno.
    bool written = fd.valid();
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = RetryOnInterrupt(
            [&] { return ::write(fd.get(), text.data() + done, text.size() - done); });
        if (n == 0) {
            errno = ENOSPC;
        }
        written = n > 0;
        done += written ? std::size_t(n) : 0;
    }
    if (!written || ::lseek(fd.get(), 0, SEEK_SET) != 0) {
        const int error = errno;
        throw PlatformError(error,
                            QStringLiteral("Cannot prepare a copy: %1.").arg(ReasonOf(error)));
    }
    return fd;
}

// mcopy reads its source to the end, so it is given a copy of exactly the
// bytes the source had when it was opened: a file that another program is
// still writing reaches the image neither longer nor shorter.
FileDescriptor SourceSnapshot(const OpenedFile& source, const QString& shownSource,
                              const QString& shownDestination) {
    FileDescriptor copy(::memfd_create("korvane-source", MFD_CLOEXEC));
    if (copy.valid()) {
        CopyOpenedFile(source, copy.get(), shownSource, shownDestination);
        if (::lseek(copy.get(), 0, SEEK_SET) == 0) {
            return copy;
        }
    }
    const int error = errno;
    throw SystemError(error, QStringLiteral("Cannot copy %1 to").arg(PathForMessage(shownSource)),
                      shownDestination);
}

// A journal is read from the image, whose maker may have written one: what
// it names must be a folder of this image and one name in it.
bool IsOneName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

bool IsFolderOnTheImage(std::string_view folder) {
    const std::string_view drive = MtoolsRunner::kDrive;
    if (folder.substr(0, drive.size()) != drive) {
        return false;
    }
    folder.remove_prefix(drive.size());
    if (folder == "/") {
        return true;
    }
    while (!folder.empty()) {
        if (folder.front() != '/') {
            return false;
        }
        folder.remove_prefix(1);
        const std::size_t end = std::min(folder.find('/'), folder.size());
        // The folder goes to mtools as it is written: a wildcard in it would
        // reach other folders.
        const std::string_view name = folder.substr(0, end);
        if (!IsOneName(name) || name.find_first_of("*?[]\\") != std::string_view::npos) {
            return false;
        }
        folder.remove_prefix(end);
    }
    return true;
}

// The destination as a replacement found it: recovery takes an entry for it
// only where its first cluster and size are these.
struct Identity {
    std::uint64_t cluster = 0;
    std::uint64_t size = 0;
    std::string shortName;
};

struct Journal {
    int version = 2;
    bool flagWasSet = false; // the dirty flag as the write found it
    std::string folder;      // "k:/WINDOWS"
    std::string name;        // the file's stored name
    std::string attributes;
    // Version 2: the destination as found, none where there was none; and
    // the new copy's size. Version 1 recorded neither.
    std::optional<Identity> old;
    std::optional<std::uint64_t> newSize;
    bool identified() const { return version >= 2; }
};

// The lines of each version, "" for one that is not fixed, a text ending in
// a space for one that starts so.
const std::vector<std::string>& JournalLines(int version) {
    static const std::vector<std::string> one = {"korvane journal 1", "", "", "", "end"};
    static const std::vector<std::string> two = {
        "korvane journal 2", "checked clean, dirty flag ", "", "", "", "old ", "new ", "end"};
    return version == 1 ? one : two;
}

// What the root's KORVANE.JNL holds. Korvane writes the journal whole or is
// cut short while it does, so its own is a prefix of its lines; any other
// file of that name is the user's, and recovery leaves it alone.
struct JournalFile {
    enum Kind {
        Whole,      // Korvane's lines
        CutShort,   // a prefix of them: step 1 never ended
        Foreign,    // anything else, or no file
        Unreadable, // its bytes could not be read: whose it is cannot be told
    } kind = Foreign;
    int version = 0; // 0 where the first line was cut short
    std::vector<std::string> lines;

    bool korvanes() const { return kind == Whole || kind == CutShort; }
};

// Korvane's own journal is a few lines; anything longer is none of its.
constexpr std::uint64_t kLongestJournal = 4096;

bool LineFits(const std::string& fixed, std::string_view piece, bool whole) {
    if (fixed.empty()) {
        return !whole || !piece.empty();
    }
    if (fixed.back() == ' ') {
        return whole ? piece.size() > fixed.size() && piece.substr(0, fixed.size()) == fixed
               : piece.size() > fixed.size() ? piece.substr(0, fixed.size()) == fixed
                                             : fixed.substr(0, piece.size()) == piece;
    }
    return whole ? piece == fixed : fixed.substr(0, piece.size()) == piece;
}

// What `text` is as a journal of either version, each line ending in "\n".
JournalFile JournalOfText(std::string_view text) {
    JournalFile journal;
    const std::size_t firstEnd = text.find('\n');
    const std::string_view first = text.substr(0, firstEnd);
    for (int version : {1, 2}) {
        if (firstEnd != std::string_view::npos && first == JournalLines(version)[0]) {
            journal.version = version;
        }
    }
    // A journal cut short while its first line was written (an empty file,
    // "korv") is taken for Korvane's: a kill there must not lock the image
    // out of every later write. Recovery repairs no damage for it but what a
    // cut-short command leaves, so a user's file of those bytes costs at
    // most the file itself.
    if (journal.version == 0) {
        const bool prefix =
            firstEnd == std::string_view::npos && (LineFits(JournalLines(1)[0], first, false) ||
                                                   LineFits(JournalLines(2)[0], first, false));
        journal.kind = prefix ? JournalFile::CutShort : JournalFile::Foreign;
        return journal;
    }
    const std::vector<std::string>& fixed = JournalLines(journal.version);
    std::size_t at = 0;
    for (std::size_t line = 0;; ++line) {
        const std::size_t end = text.find('\n', at);
        const std::string_view piece = text.substr(at, end - at);
        if (line == fixed.size()) {
            journal.kind = piece.empty() ? JournalFile::Whole : JournalFile::Foreign;
            return journal;
        }
        if (end == std::string_view::npos) {
            // The last line, cut short where it was being written.
            journal.kind =
                LineFits(fixed[line], piece, false) ? JournalFile::CutShort : JournalFile::Foreign;
            return journal;
        }
        if (!LineFits(fixed[line], piece, true)) {
            journal.kind = JournalFile::Foreign;
            return journal;
        }
        journal.lines.emplace_back(piece);
        at = end + 1;
    }
}

// The root's KORVANE.JNL, `entry` in the root's listing (or none).
JournalFile ReadJournalFile(const FatVolume& image, const FatEntry* entry) {
    if (!entry || entry->directory) {
        return {};
    }
    if (entry->size >= kLongestJournal) {
        return {};
    }
    const FileDescriptor text(::memfd_create("korvane-journal", MFD_CLOEXEC));
    if (!text.valid()) {
        throw SystemError(errno, QStringLiteral("Cannot read the journal of the disk image"),
                          image.shown());
    }
    bool whole = true;
    try {
        image.readFile(kJournalPath, entry->size, text.get(), QString::fromLatin1(kJournalPath));
    } catch (const PlatformError&) {
        whole = false;
    }
    std::string bytes(std::size_t(kLongestJournal), '\0');
    const ssize_t got = ::pread(text.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) {
        throw SystemError(errno, QStringLiteral("Cannot read the journal of the disk image"),
                          image.shown());
    }
    bytes.resize(std::size_t(got));
    if (whole) {
        return JournalOfText(bytes);
    }
    // A chain cut short while Korvane wrote it still starts with its lines;
    // nothing at all tells whose it is.
    JournalFile cut = JournalOfText(bytes);
    if (bytes.empty() || !cut.korvanes()) {
        return {JournalFile::Unreadable, 0, {}};
    }
    cut.kind = JournalFile::CutShort;
    return cut;
}

bool ReadNumber(std::string_view text, std::uint64_t* number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A whole journal as recovery may follow it: the journal comes from the
// image, whose maker may have written one in Korvane's form, so what it
// names must be a folder of this image, one name in it, and attributes.
std::optional<Journal> JournalToFollow(const JournalFile& file) {
    if (file.kind != JournalFile::Whole) {
        return std::nullopt;
    }
    const std::vector<std::string>& lines = file.lines;
    Journal j;
    j.version = file.version;
    const std::size_t at = j.version == 1 ? 1 : 2;
    j.folder = lines[at];
    j.name = lines[at + 1];
    j.attributes = lines[at + 2];
    if (!IsFolderOnTheImage(j.folder) || !IsOneName(j.name) || !MtoolsCanCreate(j.name) ||
        j.attributes.find_first_not_of("AHSRN") != std::string::npos) {
        return std::nullopt;
    }
    if (j.version == 1) {
        return j;
    }
    const std::string_view flag = std::string_view(lines[1]).substr(JournalLines(2)[1].size());
    if (flag != "0" && flag != "1") {
        return std::nullopt;
    }
    j.flagWasSet = flag == "1";
    // "old CLUSTER SIZE SHORTNAME" or "old none"; "new SIZE".
    const std::string_view old = std::string_view(lines[5]).substr(4);
    if (old != "none") {
        const std::size_t one = old.find(' ');
        const std::size_t two = one == std::string_view::npos ? one : old.find(' ', one + 1);
        Identity identity;
        if (two == std::string_view::npos || !ReadNumber(old.substr(0, one), &identity.cluster) ||
            !ReadNumber(old.substr(one + 1, two - one - 1), &identity.size) ||
            two + 1 >= old.size()) {
            return std::nullopt;
        }
        identity.shortName = std::string(old.substr(two + 1));
        j.old = identity;
    }
    std::uint64_t size = 0;
    if (!ReadNumber(std::string_view(lines[6]).substr(4), &size)) {
        return std::nullopt;
    }
    j.newSize = size;
    return j;
}

std::string JournalText(const Journal& j) {
    const std::string old = j.old ? std::to_string(j.old->cluster) + " " +
                                        std::to_string(j.old->size) + " " + j.old->shortName
                                  : std::string("none");
    return "korvane journal 2\nchecked clean, dirty flag " + std::string(j.flagWasSet ? "1" : "0") +
           "\n" + j.folder + "\n" + j.name + "\n" + j.attributes + "\nold " + old + "\nnew " +
           std::to_string(j.newSize.value_or(0)) + "\nend\n";
}

void SetAttributes(const FatVolume& image, const std::string& path, const std::string& letters) {
    std::vector<std::string> args;
    for (char a : std::string("AHSR")) {
        const char lower = AsciiLower(a);
        args.push_back(std::string(letters.find(a) == std::string::npos ? "-" : "+") + lower);
    }
    args.push_back(path);
    image.change("mattrib", args, QStringLiteral("set the attributes of a file"));
}

void DeleteIfThere(const FatVolume& image, const std::string& path) {
    if (image.exists(path)) {
        // A read-only mark would stop the deletion.
        image.change("mattrib", {"-r", "-h", "-s", path},
                     QStringLiteral("remove a temporary file"));
        image.change("mdel", {path}, QStringLiteral("remove a temporary file"));
    }
}

const std::string& RootFolder() {
    static const std::string root = MtoolsPath(std::vector<std::string>{});
    return root;
}

// The file's name as the new name of a rename: mtools takes a new name as it
// is written, so it is not escaped as names that are looked up are.
std::string NewName(const Journal& j) {
    return j.folder + "/" + j.name;
}

// What recovery makes of the journal's folder, worked out from its entries
// before anything is changed. Each entry is taken only where it is what
// Korvane made: a ~KORVANE.OLD with the recorded first cluster and size, a
// ~KORVANE.NEW no longer than the recorded copy (whole where it is that
// long and its archive flag is clear), the file as found or the new copy
// renamed into place. Anything else means the folder is not in a state that
// Korvane left, and everything is left as found.
struct Plan {
    bool asFound = true;
    enum Keep {
        None,  // a new file that never got its bytes
        File,  // the entry under the file's name
        Fresh, // the whole new copy
        Old,   // the old file, moved aside
    } keep = None;
    std::optional<FatEntry> file, fresh, old;
};

bool IsIdentity(const FatVolume& image, const std::string& path, const FatEntry& entry,
                const std::optional<Identity>& identity) {
    return identity && entry.size == identity->size &&
           image.firstCluster(path) == std::optional<std::uint64_t>(identity->cluster);
}

Plan Assess(const FatVolume& image, const Journal& j, const std::vector<FatEntry>& entries) {
    Plan plan;
    // A folder under a temporary's name is none of Korvane's: mtools would
    // copy into it or rename the file into it.
    const FatEntry* fresh = FindEntry(entries, kNew);
    const FatEntry* old = FindEntry(entries, kOld);
    if ((fresh && fresh->directory) || (old && old->directory)) {
        return plan;
    }
    // The file under the journal's name is reached by its 8.3 name: mtools,
    // handed the long name as mdir printed it, may take another entry for
    // it. Where the name does not tell one entry apart, or names a folder,
    // Korvane cannot have begun this replacement (a planted journal would
    // have a folder renamed, or hidden).
    const EntryMatch match = MatchEntry(entries, j.name);
    if (match.entry && (!match.distinct() || match.entry->directory)) {
        return plan;
    }
    const FatEntry* file = match.entry;
    const std::string folder = j.folder + "/";
    bool whole = false;
    if (fresh) {
        if (j.newSize && fresh->size > *j.newSize) {
            return plan; // longer than any copy of Korvane's
        }
        const std::optional<std::string> marks = image.attributes(folder + kNew);
        whole = marks && marks->find('A') == std::string::npos &&
                (!j.newSize || fresh->size == *j.newSize);
    }
    if (old && j.identified() && !IsIdentity(image, folder + kOld, *old, j.old)) {
        return plan;
    }
    const bool fileIsOld =
        file && (!j.identified() ||
                 IsIdentity(image, folder + MtoolsLiteral(file->shortName), *file, j.old));
    if (whole) {
        if (file && (!fileIsOld || old)) {
            return plan;
        }
        plan.keep = Plan::Fresh;
    } else if (file) {
        if (fileIsOld && !old) {
            plan.keep = Plan::File; // not begun: rolled back
        } else if (!fresh && (!j.newSize || file->size == *j.newSize)) {
            plan.keep = Plan::File; // the new copy, renamed into place
        } else {
            return plan;
        }
    } else {
        plan.keep = old ? Plan::Old : Plan::None;
    }
    plan.asFound = false;
    auto copy = [](const FatEntry* e) { return e ? std::optional<FatEntry>(*e) : std::nullopt; };
    plan.file = copy(file);
    plan.fresh = copy(fresh);
    plan.old = copy(old);
    return plan;
}

// The entry whose bytes the file holds once recovered, or null.
const FatEntry* Holder(const Plan& plan) {
    const std::optional<FatEntry>& holder = plan.keep == Plan::File    ? plan.file
                                            : plan.keep == Plan::Fresh ? plan.fresh
                                                                       : plan.old;
    return plan.keep != Plan::None && holder ? &*holder : nullptr;
}

// Steps 4 and 5 from wherever they were cut short, as `plan` says.
void Finish(const FatVolume& image, const Journal& j, const Plan& plan) {
    if (plan.asFound) {
        return;
    }
    const std::string fresh = j.folder + "/" + kNew;
    const std::string old = j.folder + "/" + kOld;
    const std::string target =
        plan.file ? j.folder + "/" + MtoolsLiteral(plan.file->shortName) : std::string();
    // Renamed into place, the file is under the name mtools was given.
    const std::string renamed = j.folder + "/" + MtoolsLiteral(j.name);
    std::string now = target; // where the file is once this is done
    if (plan.keep == Plan::Fresh) {
        if (plan.file) {
            image.change("mattrib", {"-r", target}, QStringLiteral("rename a file"));
            image.change("mren", {target, old}, QStringLiteral("rename a file"));
        }
        image.change("mren", {fresh, NewName(j)}, QStringLiteral("rename a file"));
        now = renamed;
    } else if (plan.keep == Plan::Old) {
        // Never reached by the protocol, but the old bytes are not lost.
        image.change("mren", {old, NewName(j)}, QStringLiteral("rename a file"));
        now = renamed;
    }
    if (plan.fresh && plan.keep != Plan::Fresh) {
        DeleteIfThere(image, fresh);
    }
    if (!now.empty()) {
        SetAttributes(image, now, j.attributes);
    }
    if (plan.old || (plan.keep == Plan::Fresh && plan.file)) {
        DeleteIfThere(image, old);
    }
}

// The new copy is written whole beside the old file before the old one goes,
// so the volume must have room for the new bytes and the journal at once;
// a copy that ran out of room half way would only be undone. mdir's free
// count is the one mcopy itself is refused by (on FAT32 the info sector's),
// and comes with a listing that the replacement makes anyway.
void RequireRoom(const FatVolume& image, const ResolvedPath& destination, std::uint64_t bytes,
                 std::uint64_t journalBytes, std::uint64_t freeBytes) {
    const std::uint64_t cluster = image.clusterBytes();
    auto taken = [&](std::uint64_t length) { return (length + cluster - 1) / cluster * cluster; };
    const std::uint64_t needed = taken(bytes) + taken(journalBytes);
    if (needed > freeBytes) {
        throw PlatformError(
            ENOSPC,
            QStringLiteral("Cannot write %1: the disk image %2 has %3 bytes free, and the copy "
                           "needs %4. Korvane replaces a file in one step, writing the new copy "
                           "whole beside the old file before it removes the old one, so both must "
                           "fit at once.")
                .arg(PathForMessage(destination.drivePath()), image.shown())
                .arg(freeBytes)
                .arg(needed));
    }
}

} // namespace

bool RecoverImage(const FatVolume& image) {
    // The journal's bytes are looked at before anything is repaired: a root
    // file of that name that is not Korvane's is the user's, and neither it
    // nor the volume is touched for it. A dirty flag alone is the old
    // system's, and damage without a journal is not Korvane's to repair.
    const std::vector<FatEntry> root = image.listEvery(RootFolder(), QStringLiteral("\\"));
    const JournalFile found = ReadJournalFile(image, FindEntry(root, kJournalName));
    if (!found.korvanes()) {
        return false;
    }
    // Each version's journal is begun only on a volume found clean, so what
    // fsck.fat finds wrong now is what a cut-short command of Korvane's
    // left. The flag as found: version 1 set it on a volume whose flag was
    // clear; version 2 records it, and sets it only once its journal is
    // whole; where the version cannot be told, a set flag stays set.
    const bool flagNow = image.dirty();
    const std::optional<Journal> recorded = JournalToFollow(found);
    const bool flagWasSet = found.version == 1 ? false : recorded ? recorded->flagWasSet : flagNow;
    RepairOwnLeftovers(image);
    image.setDirty(true);
    // fsck.fat may have cut the journal to its chain: it is read again.
    const std::vector<FatEntry> repaired = image.listEvery(RootFolder(), QStringLiteral("\\"));
    const JournalFile journal = ReadJournalFile(image, FindEntry(repaired, kJournalName));
    if (journal.korvanes()) {
        if (const std::optional<Journal> j = JournalToFollow(journal);
            j && image.exists(j->folder)) {
            Finish(image, *j,
                   Assess(image, *j, image.listEvery(j->folder, TextFromHostPath(j->folder))));
        }
    }
    RepairOwnLeftovers(image);
    // As at the end of a replacement: the flag first, then the journal that
    // says how it was found.
    image.setDirty(flagWasSet);
    if (journal.korvanes()) {
        DeleteIfThere(image, kJournalPath);
    }
    RequireClean(image);
    return true;
}

void ReplaceInImage(const FatVolume& image, const ResolvedPath& destination,
                    const OpenedFile& source, const QString& shownSource) {
    if (destination.components.isEmpty() || !destination.parentExists() ||
        (!destination.exists() && image.kindOf(destination.parent()) != EntryKind::Directory)) {
        throw PlatformError(ENOENT, QStringLiteral("Cannot write %1: the directory %2 does not "
                                                   "exist.")
                                        .arg(PathForMessage(destination.drivePath()),
                                             PathForMessage(destination.parent().drivePath())));
    }
    // Every entry that exists is reached by its 8.3 name; the journal
    // names the folder so, which recovery hands to mtools as it is.
    Journal j;
    j.flagWasSet = image.dirty();
    j.folder = MtoolsPath(destination.parent().driveNames);
    j.name = HostNameFromText(destination.components.last());
    const bool existed = destination.exists();
    const auto [siblings, freeBytes] =
        image.listEveryWithRoom(j.folder, destination.parent().drivePath());
    // Recovery has run, so an entry under a name Korvane keeps for its own
    // copies is someone else's; mtools would copy into a folder of that name
    // or move the file into it.
    ResolvedPath driveRoot = destination;
    driveRoot.components.clear();
    driveRoot.existing = 0;
    driveRoot.driveNames.clear();
    const std::vector<FatEntry> root =
        j.folder == RootFolder() ? siblings : image.listEvery(RootFolder(), driveRoot.drivePath());
    for (const auto& [entries, name, folder] : {std::tuple(&siblings, kNew, destination.parent()),
                                                std::tuple(&siblings, kOld, destination.parent()),
                                                std::tuple(&root, kJournalName, driveRoot)}) {
        if (FindEntry(*entries, name)) {
            throw PlatformError(
                EEXIST, QStringLiteral("Cannot write %1: the directory %2 of the disk image %3 "
                                       "holds %4, a name that Korvane keeps for its own copies. "
                                       "Rename or remove it first.")
                            .arg(PathForMessage(destination.drivePath()),
                                 PathForMessage(folder.drivePath()), image.shown(),
                                 QString::fromLatin1(name)));
        }
    }
    // Two entries that answer to the name would leave recovery unable to
    // tell which one is the file: refused before anything is written.
    const EntryMatch match = MatchEntry(siblings, j.name);
    if (match.entry) {
        RequireDistinct(match, destination.parent(), destination.drivePath(), image.shown());
    }
    const std::string existing = existed ? MtoolsPath(destination.driveNames) : std::string();
    if (existed) {
        const FatEntry* entry = nullptr;
        for (const FatEntry& sibling : siblings) {
            if (sibling.shortName == destination.driveNames.back()) {
                entry = &sibling;
            }
        }
        if (entry && entry->directory) {
            throw PlatformError(EISDIR, QStringLiteral("%1 is a directory, not a file.")
                                            .arg(PathForMessage(destination.drivePath())));
        }
        j.attributes = image.attributes(existing).value_or("A");
        if (entry) {
            j.old =
                Identity{image.firstCluster(existing).value_or(0), entry->size, entry->shortName};
        }
    } else {
        j.attributes = "A";
        if (IsShortName(j.name)) {
            // The old system expects its own files under upper-case 8.3 names.
            std::transform(j.name.begin(), j.name.end(), j.name.begin(), AsciiUpper);
        }
    }
    if (j.attributes.empty()) {
        j.attributes = "N"; // no attribute at all
    }
    // The copy ends in a rename to the file's name, which recovery would
    // try again at every write: a name mtools refuses, or would change, is
    // refused before anything is written.
    if (!MtoolsCanCreate(j.name)) {
        throw PlatformError(
            EINVAL,
            QStringLiteral("Cannot write %1: mtools cannot give a file in the disk image "
                           "%2 the name \"%3\" as it is written: it refuses \\ / : * ? \" < "
                           "> | and control characters, changes characters past U+FFFF "
                           "and bytes that are not UTF-8, and drops a space or a dot at "
                           "the end.")
                .arg(PathForMessage(destination.drivePath()), image.shown(),
                     destination.components.last()));
    }
    // Taken before the image is touched, so that a source that changes
    // length leaves it as it was.
    const FileDescriptor bytes = SourceSnapshot(source, shownSource, destination.drivePath());
    struct stat st;
    if (::fstat(bytes.get(), &st) != 0) {
        const int error = errno; // before the path is built
        throw SystemError(error, QStringLiteral("Cannot write"), destination.drivePath());
    }
    j.newSize = std::uint64_t(st.st_size);
    const std::string journal = JournalText(j);
    RequireRoom(image, destination, *j.newSize, journal.size(), freeBytes);
    const FileDescriptor journalText = TextFile(journal);
    image.change("mcopy", {"-D", "s", "/proc/self/fd/5", kJournalPath},
                 QStringLiteral("write the journal"), journalText.get());
    image.change("mattrib", {"+h", "+s", kJournalPath}, QStringLiteral("write the journal"));
    if (!j.flagWasSet) {
        image.setDirty(true);
    }
    const std::string fresh = j.folder + "/" + kNew;
    image.change("mcopy", {"-D", "s", "/proc/self/fd/5", fresh},
                 QStringLiteral("copy %1").arg(PathForMessage(shownSource)), bytes.get());
    image.change("mattrib", {"-a", "+h", fresh}, QStringLiteral("copy a file"));

    // The states between here and the end are the ones Finish() takes up.
    const std::string old = j.folder + "/" + kOld;
    if (existed) {
        if (j.attributes.find('R') != std::string::npos) {
            image.change("mattrib", {"-r", existing}, QStringLiteral("rename a file"));
        }
        image.change("mren", {existing, old}, QStringLiteral("rename a file"));
    }
    image.change("mren", {fresh, NewName(j)}, QStringLiteral("rename a file"));
    SetAttributes(image, j.folder + "/" + MtoolsLiteral(j.name), j.attributes);
    if (existed) {
        image.change("mdel", {old}, QStringLiteral("remove the old file"));
    }
    // The flag is put back while the journal still says how it was found.
    if (!j.flagWasSet) {
        image.setDirty(false);
    }
    image.change("mdel", {kJournalPath}, QStringLiteral("remove the journal"));
}

struct JournalView::State {
    bool journal = false; // the root's KORVANE.JNL is Korvane's
    std::optional<Journal> j;
    Plan plan;
};

JournalView::JournalView(const FatVolume& image) : image_(image) {
    if (image_.dirty()) {
        load();
    }
}

JournalView::~JournalView() = default;

void JournalView::load() {
    loaded_ = true;
    state_ = std::make_unique<State>();
    const std::vector<FatEntry> root = image_.listEvery(RootFolder(), QStringLiteral("\\"));
    const JournalFile found = ReadJournalFile(image_, FindEntry(root, kJournalName));
    state_->journal = found.korvanes();
    state_->j = JournalToFollow(found);
    if (state_->j && image_.exists(state_->j->folder)) {
        state_->plan =
            Assess(image_, *state_->j,
                   image_.listEvery(state_->j->folder, TextFromHostPath(state_->j->folder)));
    }
}

std::vector<FatEntry> JournalView::apply(const std::string& folder, std::vector<FatEntry> entries,
                                         bool every) {
    // The dirty flag may have been cleared under a cut-short replacement
    // (by the old system's disk check, or by Korvane's own repair cut short
    // before it set the flag again): a journal in the root, or a temporary
    // in any folder, is then what tells.
    if (!loaded_ && ((folder == RootFolder() &&
                      [&] {
                          const FatEntry* journal = FindEntry(entries, kJournalName);
                          return journal && !journal->directory;
                      }()) ||
                     std::any_of(entries.begin(), entries.end(),
                                 [](const FatEntry& e) { return IsTemporaryName(e.shortName); }))) {
        load();
    }
    if (!state_) {
        return entries;
    }
    if (state_->journal && folder == RootFolder()) {
        std::erase_if(
            entries, [](const FatEntry& e) { return !e.directory && e.shortName == kJournalName; });
    }
    if (!state_->j || state_->plan.asFound || folder != state_->j->folder) {
        return entries;
    }
    const Plan& plan = state_->plan;
    const Journal& j = *state_->j;
    // The temporaries and the file's own entry go; the entry that holds the
    // file's bytes comes back under the file's name.
    std::erase_if(entries, [&](const FatEntry& e) {
        for (const std::optional<FatEntry>* taken : {&plan.file, &plan.fresh, &plan.old}) {
            if (*taken && (*taken)->shortName == e.shortName) {
                return true;
            }
        }
        return false;
    });
    const FatEntry* holder = Holder(plan);
    if (holder && (every || j.attributes.find_first_of("HS") == std::string::npos)) {
        FatEntry shown = *holder;
        if (plan.keep != Plan::File) {
            shown.name = j.name;
        }
        entries.push_back(std::move(shown));
    }
    return entries;
}

std::optional<std::string> JournalView::attributesOf(const std::string& folder,
                                                     const std::string& shortName) const {
    if (!state_ || !state_->j || state_->plan.asFound || folder != state_->j->folder) {
        return std::nullopt;
    }
    const Plan& plan = state_->plan;
    const FatEntry* holder = Holder(plan);
    if (holder && holder->shortName == shortName) {
        return state_->j->attributes == "N" ? std::string() : state_->j->attributes;
    }
    return std::nullopt;
}
