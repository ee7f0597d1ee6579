#include "image_replacement.h"

#include "names/ascii.h"
#include "names/host_name.h"
#include "names/text_lines.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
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

void RequireClean(const FatVolume& image) {
    if (!image.checksClean()) {
        throw PlatformError(EIO, QStringLiteral("The FAT file system in the disk image %1 is "
                                                "damaged, so Korvane does not write to it. "
                                                "fsck.fat -n shows what is wrong.")
                                     .arg(image.shown()));
    }
}

namespace {

FileDescriptor TextFile(const std::string& text) {
    FileDescriptor fd(::memfd_create("korvane-text", MFD_CLOEXEC));
    if (!fd.valid() || RetryOnInterrupt([&] {
                           return ::write(fd.get(), text.data(), text.size());
                       }) != ssize_t(text.size()) ||
        ::lseek(fd.get(), 0, SEEK_SET) != 0) {
        const int error = errno != 0 ? errno : EIO;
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

struct Journal {
    std::string folder; // "k:/WINDOWS"
    std::string name;   // the file's stored name
    std::string attributes;
};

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

// What the root's KORVANE.JNL holds. Korvane writes the journal whole or is
// cut short while it does, so its own is a prefix of its five lines; any
// other file of that name is the user's, and recovery leaves it alone.
struct JournalFile {
    enum Kind {
        Whole,      // Korvane's five lines
        CutShort,   // a prefix of them: step 2 never ended
        Foreign,    // anything else, or no file
        Unreadable, // its bytes could not be read: whose it is cannot be told
    } kind = Foreign;
    std::vector<std::string> lines;

    bool korvanes() const { return kind == Whole || kind == CutShort; }
};

// Korvane's own journal is a few lines; anything longer is none of its.
constexpr std::uint64_t kLongestJournal = 4096;

// What `text` is as a journal: "korvane journal 1", three lines that are
// not empty, "end", each line ending in "\n".
JournalFile JournalOfText(std::string_view text) {
    JournalFile journal;
    std::size_t at = 0;
    for (std::size_t line = 0;; ++line) {
        const std::size_t end = text.find('\n', at);
        const std::string_view piece = text.substr(at, end - at);
        if (line == 5) {
            journal.kind = piece.empty() ? JournalFile::Whole : JournalFile::Foreign;
            return journal;
        }
        const std::string_view fixed = line == 0   ? std::string_view("korvane journal 1")
                                       : line == 4 ? "end"
                                                   : "";
        if (end == std::string_view::npos) {
            // The last line, cut short where it was being written.
            const bool prefix = fixed.empty() || fixed.substr(0, piece.size()) == piece;
            journal.kind = prefix ? JournalFile::CutShort : JournalFile::Foreign;
            return journal;
        }
        if (fixed.empty() ? piece.empty() : piece != fixed) {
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
    try {
        image.readFile(kJournalPath, entry->size, text.get(), QString::fromLatin1(kJournalPath));
    } catch (const PlatformError&) {
        // A chain cut short, say: fsck.fat may make it readable.
        return {JournalFile::Unreadable, {}};
    }
    std::string bytes(std::size_t(kLongestJournal), '\0');
    const ssize_t got = ::pread(text.get(), bytes.data(), bytes.size(), 0);
    if (got < 0) {
        throw SystemError(errno, QStringLiteral("Cannot read the journal of the disk image"),
                          image.shown());
    }
    bytes.resize(std::size_t(got));
    return JournalOfText(bytes);
}

// A whole journal as recovery may follow it: the journal comes from the
// image, whose maker may have written one in Korvane's form, so what it
// names must be a folder of this image, one name in it, and attributes.
std::optional<Journal> JournalToFollow(const JournalFile& file) {
    if (file.kind != JournalFile::Whole) {
        return std::nullopt;
    }
    const std::vector<std::string>& lines = file.lines;
    if (!IsFolderOnTheImage(lines[1]) || !IsOneName(lines[2]) || !MtoolsCanCreate(lines[2]) ||
        lines[3].find_first_not_of("AHSRN") != std::string::npos) {
        return std::nullopt;
    }
    return Journal{lines[1], lines[2], lines[3]};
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

// Steps 4 and 5 from wherever they were cut short, the journal's file
// whole or the new copy marked whole.
void Finish(const FatVolume& image, const Journal& j) {
    // A journal whose folder is gone has nothing left to finish.
    if (!image.exists(j.folder)) {
        return;
    }
    // A folder under a temporary's name is none of Korvane's: mtools would
    // copy into it or rename the file into it. It is left as it is found.
    const std::vector<FatEntry> entries = image.listEvery(j.folder, TextFromHostPath(j.folder));
    for (const char* temporary : {kNew, kOld}) {
        if (const FatEntry* entry = FindEntry(entries, temporary); entry && entry->directory) {
            return;
        }
    }
    // The file under the journal's name is reached by its 8.3 name: mtools,
    // handed the long name as mdir printed it, may take another entry for
    // it. Where the name does not tell one entry apart, or names a folder,
    // Korvane cannot have begun this replacement (a planted journal would
    // have a folder renamed, or hidden), and everything is left as found.
    const EntryMatch file = MatchEntry(entries, j.name);
    if (file.entry && (!file.distinct() || file.entry->directory)) {
        return;
    }
    const std::string target =
        file.entry ? j.folder + "/" + MtoolsLiteral(file.entry->shortName) : std::string();
    const std::string fresh = j.folder + "/" + kNew;
    const std::string old = j.folder + "/" + kOld;
    // Renamed into place, the file is under the name mtools was given.
    const std::string renamed = j.folder + "/" + MtoolsLiteral(j.name);
    std::string now = target; // where the file is once this is done
    const std::optional<std::string> freshAttributes = image.attributes(fresh);
    const bool whole = freshAttributes && freshAttributes->find('A') == std::string::npos;
    if (whole) {
        if (file.entry) {
            DeleteIfThere(image, old);
            image.change("mattrib", {"-r", target}, QStringLiteral("rename a file"));
            image.change("mren", {target, old}, QStringLiteral("rename a file"));
        }
        image.change("mren", {fresh, NewName(j)}, QStringLiteral("rename a file"));
        now = renamed;
    } else if (!file.entry && image.exists(old)) {
        // Never reached by the protocol, but the old bytes are not lost.
        image.change("mren", {old, NewName(j)}, QStringLiteral("rename a file"));
        now = renamed;
    }
    DeleteIfThere(image, fresh);
    if (!now.empty() && image.exists(now)) {
        SetAttributes(image, now, j.attributes);
    }
    DeleteIfThere(image, old);
}

std::string JournalText(const Journal& j) {
    return "korvane journal 1\n" + j.folder + "\n" + j.name + "\n" + j.attributes + "\nend\n";
}

// The new copy is written whole beside the old file before the old one goes,
// so the volume must have room for the new bytes and the journal at once;
// a copy that ran out of room half way would only be undone. mdir's free
// count is the one mcopy itself is refused by (on FAT32 the info sector's),
// and comes with a listing that the replacement makes anyway.
void RequireRoom(const FatVolume& image, const ResolvedPath& destination,
                 const FileDescriptor& bytes, std::uint64_t journalBytes, std::uint64_t freeBytes) {
    struct stat st;
    if (::fstat(bytes.get(), &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot write"), destination.drivePath());
    }
    const std::uint64_t cluster = image.clusterBytes();
    auto taken = [&](std::uint64_t length) { return (length + cluster - 1) / cluster * cluster; };
    const std::uint64_t needed = taken(std::uint64_t(st.st_size)) + taken(journalBytes);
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

void RecoverImage(const FatVolume& image) {
    // The journal's bytes are looked at before anything is repaired: a root
    // file of that name that is not Korvane's is the user's, and neither it
    // nor the volume is touched for it.
    const std::vector<FatEntry> root = image.listEvery(RootFolder(), QStringLiteral("\\"));
    const JournalFile found = ReadJournalFile(image, FindEntry(root, kJournalName));
    if (!image.dirty() && !found.korvanes()) {
        return;
    }
    image.repair();
    image.setDirty(true);
    if (found.korvanes() || found.kind == JournalFile::Unreadable) {
        // fsck.fat may have cut the journal to its chain, or made it
        // readable: it is read again.
        const std::vector<FatEntry> repaired = image.listEvery(RootFolder(), QStringLiteral("\\"));
        const JournalFile journal = ReadJournalFile(image, FindEntry(repaired, kJournalName));
        if (journal.korvanes()) {
            if (const std::optional<Journal> j = JournalToFollow(journal)) {
                Finish(image, *j);
            }
            DeleteIfThere(image, kJournalPath);
        }
    }
    image.repair();
    image.setDirty(false);
    RequireClean(image);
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
    const std::string existing = existed ? MtoolsPath(destination.driveNames) : std::string();
    if (existed) {
        for (const FatEntry& entry : siblings) {
            if (entry.shortName == destination.driveNames.back() && entry.directory) {
                throw PlatformError(EISDIR, QStringLiteral("%1 is a directory, not a file.")
                                                .arg(PathForMessage(destination.drivePath())));
            }
        }
        j.attributes = image.attributes(existing).value_or("A");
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
    // try again at every open: a name mtools refuses, or would change, is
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
    RequireRoom(image, destination, bytes, JournalText(j).size(), freeBytes);
    image.setDirty(true);
    const FileDescriptor journalText = TextFile(JournalText(j));
    image.change("mcopy", {"-D", "s", "/proc/self/fd/5", kJournalPath},
                 QStringLiteral("write the journal"), journalText.get());
    image.change("mattrib", {"+h", "+s", kJournalPath}, QStringLiteral("write the journal"));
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
    image.change("mdel", {kJournalPath}, QStringLiteral("remove the journal"));
    image.setDirty(false);
}
