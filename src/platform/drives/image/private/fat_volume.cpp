#include "fat_volume.h"

#include "bounded_view.h"
#include "drive.h"
#include "host/volume_label.h"
#include "names/host_name.h"
#include "names/text_lines.h"
#include "platform_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The error comes in as an argument, so errno is taken at the call, before building the message
// can alter it. The three values go in by one arg call, so a percent sign in the mapped path is
// not read as a place marker.
[[noreturn]] void FailToOpen(int error, const FatVolume::Naming& naming) {
    throw PlatformError(error, QStringLiteral("Drive %1: cannot be opened: it is mapped to the "
                                              "disk image \"%2\": %3.")
                                   .arg(QChar(naming.letter), naming.mappedTo, ReasonOf(error)));
}

[[noreturn]] void FailNotAnImage(const FatVolume::Naming& naming) {
    throw PlatformError(ENODEV, QStringLiteral("Drive %1: is mapped to \"%2\", which is no "
                                               "longer a disk image file.")
                                    .arg(QChar(naming.letter), naming.mappedTo));
}

// The image, or an invalid descriptor with errno set. The file may have been
// swapped for a FIFO or a device since the map was read, whose open or
// first read would wait for ever: it is opened without waiting and refused
// before anything is read from it.
FileDescriptor OpenImageFile(const std::filesystem::path& image, int flags,
                             const FatVolume::Naming& naming) {
    // The map's own entry is the user's choice, so its links are followed.
    FileDescriptor fd(RetryOnInterrupt(
        [&] { return ::open(image.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }));
    // Handed back rather than raised, with errno untouched, so that OpenForReading can still try
    // the read-only way.
    if (!fd.valid()) {
        return fd;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        FailNotAnImage(naming);
    }
    // Only O_NONBLOCK is taken off and the other status flags are kept. They belong to the open
    // file description, so every duplicate of this descriptor shares them.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        FailToOpen(errno, naming);
    }
    return fd;
}

// mdir's word for a folder with nothing in it, which is no failure.
bool SaysEmpty(const MtoolsResult& r) {
    return r.errors.empty() || r.errors.find("No files") != std::string::npos ||
           r.output.find("No files") != std::string::npos;
}

// mtools' word for a path that names no entry.
bool SaysNotFound(const MtoolsResult& r) {
    // Lets attributes() tell a missing entry, which is an answer, from an mtools failure, which is
    // raised.
    return r.errors.find("not found") != std::string::npos;
}

// What mtools said, or its exit status where it said nothing.
QString ErrorsOf(const MtoolsResult& r) {
    // Trimmed first, so output of nothing but line breaks counts as silence. Where attributes()
    // gets too short a line with status 0 and no errors, the message gives status 0.
    const QString said = QString::fromStdString(r.errors).trimmed();
    return !said.isEmpty()
               ? said
               : QStringLiteral("the command ended with status %1 and said nothing.").arg(r.status);
}

} // namespace

FatVolume FatVolume::OpenForReading(const std::filesystem::path& image, const Naming& naming) {
    FileDescriptor fd = OpenImageFile(image, O_RDONLY, naming);
    if (!fd.valid()) {
        FailToOpen(errno, naming);
    }
    return FatVolume(std::move(fd), false, image);
}

FatVolume FatVolume::OpenForWriting(const std::filesystem::path& image, const Naming& naming) {
    FileDescriptor fd = OpenImageFile(image, O_RDWR, naming);
    if (!fd.valid()) {
        FailToOpen(errno, naming);
    }
    FatVolume volume(std::move(fd), true, image);
    if (!volume.layout_.notWritable.isEmpty()) {
        throw PlatformError(EIO, volume.layout_.notWritable);
    }
    return volume;
}

FatVolume::FatVolume(FileDescriptor file, bool writable, const std::filesystem::path& image)
    : shown_(TextFromHostPath(image.native())), disk_(std::move(file), image, writable, shown_),
      layout_(ReadImageLayout(disk_.fd(), shown_)), runner_(disk_.fd(), layout_.offset) {
    // A volume that its partition does not hold whole is read as it is:
    // not even a cut-short replacement is finished on it.
    writable_ = writable && layout_.notWritable.isEmpty();
}

// For commands that need neither an input nor an output descriptor. readFile() and change() call
// the runner themselves because they pass one.
MtoolsResult FatVolume::mtools(const char* command,
                               const std::vector<std::string>& arguments) const {
    return runner_.run(command, arguments);
}

std::vector<FatEntry> FatVolume::listShown(const std::string& folder,
                                           const QString& shownFolder) const {
    // Without -a mdir leaves hidden and system entries out, as DIR does.
    return list({folder}, QStringLiteral("Cannot list the directory %1 of the disk image %2")
                              .arg(PathForMessage(shownFolder), shown_))
        .entries;
}

namespace {

QString LookIntoFailure(const QString& shownFolder, const QString& shownImage) {
    return QStringLiteral("Cannot look into the directory %1 of the disk image %2")
        .arg(PathForMessage(shownFolder), shownImage);
}

} // namespace

std::vector<FatEntry> FatVolume::listEvery(const std::string& folder,
                                           const QString& shownFolder) const {
    return list({"-a", folder}, LookIntoFailure(shownFolder, shown_)).entries;
}

namespace {

// Whether mtools matches `name` to entries as Korvane does: plain ASCII
// that mdir prints as it is, ending in a letter or digit.
bool AnswersAsAsked(const std::string& name) {
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return c > 0x20 && c < 0x7f &&
               std::string_view("*?[]\\_").find(c) == std::string_view::npos;
    });
    return plain && std::isalnum(static_cast<unsigned char>(name.back()));
}

// A pattern, not a name: mdir handed a folder's own name lists what the
// folder holds, but handed a pattern lists the entries that match it. The
// last letter in brackets makes the name a pattern that matches only what
// the name itself does.
std::string AnsweringPattern(const std::string& folder, const std::string& name) {
    return folder + (folder.ends_with('/') ? "" : "/") +
           MtoolsLiteral(name.substr(0, name.size() - 1)) + "[" + name.back() + "]";
}

} // namespace

std::vector<FatEntry> FatVolume::listAnswering(const std::string& folder, const std::string& name,
                                               const QString& shownFolder) const {
    if (!AnswersAsAsked(name)) {
        return listEvery(folder, shownFolder);
    }
    // mdir says "not found" where nothing answers to the pattern.
    return list({"-a", AnsweringPattern(folder, name)}, LookIntoFailure(shownFolder, shown_), true)
        .entries;
}

std::optional<std::vector<std::vector<FatEntry>>>
FatVolume::listShownAlong(const std::vector<std::string>& names) const {
    std::vector<std::string> patterns;
    std::vector<std::string> asked;
    for (const std::string& name : names) {
        if (!AnswersAsAsked(name)) {
            return std::nullopt;
        }
        patterns.push_back(AnsweringPattern(MtoolsPath(asked), name));
        asked.push_back(name);
    }
    const MtoolsResult r = mtools("mdir", patterns);
    if (r.status != 0) {
        return std::nullopt; // a name that nothing answers to, among others
    }
    std::optional<std::vector<std::vector<FatEntry>>> listings = ParseListings(r.output);
    if (!listings || listings->size() != names.size()) {
        return std::nullopt;
    }
    return listings;
}

FatVolume::ListingWithRoom FatVolume::listEveryWithRoom(const std::string& folder,
                                                        const QString& shownFolder) const {
    const QString failure = LookIntoFailure(shownFolder, shown_);
    const Listing& listing = list({"-a", folder}, failure);
    if (!listing.freeBytes) {
        throw PlatformError(
            EIO,
            QStringLiteral("%1: mdir's listing does not say how much room is free.").arg(failure));
    }
    return {listing.entries, *listing.freeBytes};
}

const FatVolume::Listing& FatVolume::list(const std::vector<std::string>& mdirArguments,
                                          const QString& failure, bool noneFound) const {
    if (const auto kept = listings_.find(mdirArguments); kept != listings_.end()) {
        return kept->second;
    }
    const MtoolsResult r = mtools("mdir", mdirArguments);
    const std::optional<std::uint64_t> free = ListedFreeBytes(r.output);
    if (r.status != 0 && (SaysEmpty(r) || (noneFound && SaysNotFound(r)))) {
        return listings_[mdirArguments] = Listing{{}, free};
    }
    if (r.status != 0) {
        throw PlatformError(EIO, QStringLiteral("%1: %2").arg(failure, ErrorsOf(r)));
    }
    std::optional<std::vector<FatEntry>> entries = ParseListing(r.output);
    if (!entries) {
        // A long name with a line break in it can forge entry lines.
        throw PlatformError(EIO, QStringLiteral("%1: mdir's listing does not add up to the count "
                                                "at its foot.")
                                     .arg(failure));
    }
    return listings_[mdirArguments] = Listing{std::move(*entries), free};
}

EntryKind FatVolume::kindOf(const ResolvedPath& path) const {
    // The root has no directory entry to look up, so it is answered without running mtools.
    if (path.components.isEmpty()) {
        return EntryKind::Directory;
    }
    const std::optional<FatEntry> entry = entryOf(path);
    if (!entry) {
        return EntryKind::Other;
    }
    // Answered before the attributes are asked for, so a hidden or system folder is still a
    // Directory.
    if (entry->directory) {
        return EntryKind::Directory;
    }
    // The old system does not count hidden and system files as its
    // ordinary files.
    const std::optional<std::string> marks = attributes(MtoolsPath(path.driveNames));
    // "A" or "AR" is an ordinary file, while "AH" or "ASHR" is Other. Other also stands for an
    // entry that is not there, so callers cannot tell the two apart by this result.
    if (!marks || marks->find_first_of("HS") != std::string::npos) {
        return EntryKind::Other;
    }
    return EntryKind::RegularFile;
}

std::optional<FatEntry> FatVolume::entryOf(const ResolvedPath& path) const {
    // driveNames holds names only for the part of the path that was found: three components with
    // two drive names means the last one does not exist.
    if (path.components.isEmpty() ||
        path.driveNames.size() != std::size_t(path.components.size())) {
        return std::nullopt; // the root, or not all of it exists
    }
    // The entry is found by its 8.3 name, which is unique in its folder.
    const ResolvedPath folder = path.parent();
    // The listing is a temporary that the loop keeps alive until it ends. Nothing reads it after a
    // match, so the entry can be moved out of it.
    for (FatEntry& entry : listEvery(MtoolsPath(folder.driveNames), folder.drivePath())) {
        if (entry.shortName == path.driveNames.back()) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

std::optional<std::string> FatVolume::attributes(const std::string& path) const {
    const MtoolsResult r = mtools("mattrib", {path});
    if (r.status != 0 && SaysNotFound(r)) {
        return std::nullopt;
    }
    // "  A  SHR     k:/NAME": archive in column 2, system, hidden and
    // read-only in columns 5 to 7.
    if (r.status != 0 || r.output.size() < 8) {
        throw PlatformError(EIO, QStringLiteral("Cannot read the attributes of %1 in the disk "
                                                "image %2: %3")
                                     .arg(TextFromHostPath(path), shown_, ErrorsOf(r)));
    }
    std::string letters;
    // The size check above makes column 7 a valid index. The letters come in column order, so "  A
    // SHR" gives "ASHR", and four blanks give an empty string, which still means that the entry
    // exists.
    for (std::size_t column : {2u, 5u, 6u, 7u}) {
        if (r.output[column] != ' ') {
            letters += r.output[column];
        }
    }
    return letters;
}

std::optional<std::uint64_t> FatVolume::firstCluster(const std::string& path) const {
    const MtoolsResult r = mtools("mshowfat", {path});
    if (r.status != 0 && SaysNotFound(r)) {
        return std::nullopt;
    }
    // "k:/FOLDER/NAME.EXT <5-9> <12-13>", or "... Root directory or empty
    // file": the 8.3 name after the last "/" holds no "/" and no "<".
    const std::string_view line = std::string_view(r.output).substr(0, r.output.find('\n'));
    const std::size_t slash = line.rfind('/');
    const std::size_t open = slash == std::string_view::npos ? slash : line.find(" <", slash);
    if (r.status == 0 && slash != std::string_view::npos && open == std::string_view::npos &&
        line.ends_with(" Root directory or empty file")) {
        return 0;
    }
    std::uint64_t cluster = 0;
    const char* digits = open == std::string_view::npos ? nullptr : line.data() + open + 2;
    const auto [end, error] = digits ? std::from_chars(digits, line.data() + line.size(), cluster)
                                     : std::from_chars_result{nullptr, std::errc::invalid_argument};
    if (r.status != 0 || !digits || error != std::errc() || end == digits ||
        end == line.data() + line.size() || (*end != '-' && *end != '>')) {
        throw PlatformError(EIO,
                            QStringLiteral("Cannot read where %1 lies in the disk image %2: %3")
                                .arg(TextFromHostPath(path), shown_, ErrorsOf(r)));
    }
    return cluster;
}

void FatVolume::readFile(const std::string& path, std::uint64_t size, int outFd,
                         const QString& shownFile) const {
    // -1 stands for no input. The file's bytes go straight to outFd and not into the result, while
    // mtools' complaints still arrive in r.errors.
    const MtoolsResult r = runner_.run("mtype", {path}, -1, outFd);
    if (r.status != 0) {
        throw PlatformError(EIO, QStringLiteral("Cannot read %1 from the disk image %2: %3")
                                     .arg(PathForMessage(shownFile), shown_, ErrorsOf(r)));
    }
    // mtype gives what the file's cluster chain holds and ends well even
    // where the chain ends before the size that the entry gives; such a
    // file would go on as a shorter one.
    struct stat st;
    if (::fstat(outFd, &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), shownFile);
    }
    // outFd must start empty, since its whole length is compared. If the entry says 5000 bytes but
    // the chain holds one cluster of 4096, mtype ends with 0 and this check is what raises.
    if (std::uint64_t(st.st_size) != size) {
        throw PlatformError(EIO,
                            QStringLiteral("Cannot read %1 from the disk image %2: its directory "
                                           "entry says it holds %3 bytes, but its clusters gave "
                                           "%4. The image's FAT may be damaged; fsck.fat -n "
                                           "shows what is wrong.")
                                .arg(PathForMessage(shownFile), shown_)
                                .arg(size)
                                .arg(qint64(st.st_size)));
    }
}

QString FatVolume::label() const {
    return FatVolumeLabel(disk_.fd(), layout_.offset, layout_.volumeBytes);
}

void FatVolume::change(const char* command, const std::vector<std::string>& arguments,
                       const QString& what, int inputFd) const {
    requireWritable();
    // Before the command: one that fails may have written part of its work.
    forgetListings();
    const MtoolsResult r = runner_.run(command, arguments, inputFd);
    if (r.status != 0) {
        // mtools' words for a volume, or a fixed root folder, with no room
        // left.
        const bool full = r.errors.find("Disk full") != std::string::npos ||
                          r.errors.find("No directory slots") != std::string::npos;
        throw PlatformError(
            full ? ENOSPC : EIO,
            QStringLiteral("Cannot %1 in the disk image %2: %3").arg(what, shown_, ErrorsOf(r)));
    }
    flush();
}

void FatVolume::flush() const {
    disk_.flush();
}

std::uint64_t FatVolume::dirtyByte() const {
    // The flag's place depends on the FAT's width. For a volume at byte 32256 it is byte 32321
    // with FAT32 and byte 32293 with FAT12 or FAT16.
    return layout_.offset + (layout_.bits == 32 ? 0x41 : 0x25);
}

unsigned char FatVolume::readDirtyByte() const {
    unsigned char flag = 0;
    const ssize_t got =
        RetryOnInterrupt([&] { return ::pread(disk_.fd(), &flag, 1, off_t(dirtyByte())); });
    if (got < 0) {
        throw SystemError(errno, QStringLiteral("Cannot read the disk image"), shown_);
    }
    if (got == 0) {
        // No call failed, so errno says nothing: the image ends too soon.
        throw PlatformError(EIO, QStringLiteral("Cannot read the disk image %1: it ends before "
                                                "its FAT volume's boot sector does.")
                                     .arg(shown_));
    }
    return flag;
}

bool FatVolume::dirty() const {
    return (readDirtyByte() & 1) != 0;
}

void FatVolume::requireWritable() const {
    if (!layout_.notWritable.isEmpty()) {
        throw PlatformError(EIO, layout_.notWritable);
    }
    disk_.requireUnheldByProcesses();
}

void FatVolume::setDirty(bool dirty) const {
    requireWritable();
    forgetListings();
    unsigned char flag = readDirtyByte();
    flag = dirty ? flag | 1 : flag & ~1;
    const ssize_t put =
        RetryOnInterrupt([&] { return ::pwrite(disk_.fd(), &flag, 1, off_t(dirtyByte())); });
    if (put != 1) {
        // A write of one byte that writes none has run out of room.
        throw SystemError(put < 0 ? errno : ENOSPC, QStringLiteral("Cannot write the disk image"),
                          shown_);
    }
    flush();
}

namespace {

// What fsck.fat -n, ending with status 1, complained of, line by line. Every
// complaint starts with a line of its own (a file's path starts with "/"),
// and the indented lines below it say what would be done.
struct Complaints {
    bool understood = false; // every line is one of those below
    bool dirtyFlag = false;  // the flag's two lines, the boot sector's backup
                             // differing in that bit alone on FAT32
    bool freeCount = false;  // FAT32's count of free clusters, a hint the old
                             // system itself lets go stale
    // What a Korvane command cut short can leave: clusters that no entry
    // holds (a copy whose entry was not yet written, a deletion whose FAT
    // was not yet freed), FATs that differ but are each whole (a command
    // cut between its writes of the copies), long-name pieces without their
    // entry (a rename cut between its slots), and one of Korvane's own files
    // longer than its chain.
    bool leftovers = false;
};

// Whether `path` ("/WINDOWS/~KORVANE.NEW") is one of the files a replacement
// makes: its journal in the root, or a temporary in any folder.
bool IsKorvanesOwnFile(std::string_view path) {
    return path == "/KORVANE.JNL" || path.ends_with("/~KORVANE.NEW") ||
           path.ends_with("/~KORVANE.OLD");
}

Complaints ComplaintsOf(const MtoolsResult& r, std::uint64_t flagOffset) {
    Complaints c;
    if (!QString::fromStdString(r.errors).trimmed().isEmpty()) {
        return c;
    }
    enum class Under {
        Nothing,
        Flag,
        Backup,
        FreeCount,
        Orphan,
        OwnFile,
        Fats
    } under = Under::Nothing;
    bool first = true;
    bool frameEnded = false; // the summary, which is the last line
    const std::string flagAt = "  " + std::to_string(flagOffset) + ":";
    bool ok = true;
    ForEachLine(r.output, [&](std::string_view line) {
        const bool wasFirst = first;
        first = false;
        if (!ok || line.empty()) {
            return;
        }
        if (frameEnded) {
            ok = false;
        } else if (wasFirst && line.starts_with("fsck.fat ")) {
        } else if (line == "Dirty bit is set. Fs was not properly unmounted and some data may be "
                           "corrupt." ||
                   line == " Automatically removing dirty bit.") {
            c.dirtyFlag = true;
            under = Under::Flag;
        } else if (line == "There are differences between boot sector and its backup." ||
                   line == "This is mostly harmless. Differences: (offset:original/backup)") {
            under = Under::Backup;
        } else if (under == Under::Backup && line == "  Not automatically fixing this.") {
            under = Under::Nothing;
        } else if (under == Under::Backup && line.starts_with(flagAt)) {
            // "  65:01/00": the flag's byte, differing in its lowest bit.
            const std::string_view values = line.substr(flagAt.size());
            unsigned original = 0, backup = 0;
            const auto slash = values.find('/');
            const bool read =
                values.size() == 5 && slash == 2 &&
                std::from_chars(values.data(), values.data() + 2, original, 16).ptr ==
                    values.data() + 2 &&
                std::from_chars(values.data() + 3, values.data() + 5, backup, 16).ptr ==
                    values.data() + 5;
            ok = read && (original ^ backup) == 1;
        } else if (line.starts_with("Free cluster summary wrong (") ||
                   line.starts_with("Free cluster summary uninitialized")) {
            c.freeCount = true;
            under = Under::FreeCount;
        } else if (under == Under::FreeCount && line == "  Auto-correcting.") {
        } else if (line.starts_with("Reclaimed ") && line.find(" unused cluster") != line.npos) {
            c.leftovers = true;
            under = Under::Nothing;
        } else if (line == "FATs differ but appear to be intact.") {
            // mtools writes each FAT in turn: a command cut between them
            // leaves the copies apart.
            c.leftovers = true;
            under = Under::Fats;
        } else if (under == Under::Fats && line == "  Using first FAT.") {
        } else if (line.starts_with("Orphaned long file name part ")) {
            c.leftovers = true;
            under = Under::Orphan;
        } else if (under == Under::Orphan && line == "  Auto-deleting.") {
        } else if (line.starts_with("/") && IsKorvanesOwnFile(line)) {
            c.leftovers = true;
            under = Under::OwnFile;
        } else if (under == Under::OwnFile && line.starts_with("  ")) {
            // What is wrong with Korvane's own file, and what would be done.
        } else if (line == "Leaving filesystem unchanged.") {
        } else if (line.starts_with("/proc/self/fd/3: ") && line.ends_with(" clusters")) {
            frameEnded = true;
        } else {
            ok = false;
        }
    });
    c.understood = ok && frameEnded;
    return c;
}

} // namespace

FatCheck FatVolume::check() const {
    const MtoolsResult r = fsck("-n");
    if (r.status != 0 && r.status != 1) {
        throw PlatformError(EIO, QStringLiteral("Cannot check the FAT file system in the disk "
                                                "image %1: fsck.fat -n ended with status %2.")
                                     .arg(shown_)
                                     .arg(r.status));
    }
    if (r.status == 0) {
        return FatCheck::Clean;
    }
    const Complaints c = ComplaintsOf(r, dirtyByte() - layout_.offset);
    if (!c.understood || (!c.dirtyFlag && !c.freeCount && !c.leftovers) ||
        (c.dirtyFlag && !dirty())) {
        return FatCheck::Damaged;
    }
    return c.leftovers   ? FatCheck::Leftovers
           : c.freeCount ? FatCheck::StaleFreeCount
                         : FatCheck::Clean;
}

bool FatVolume::checksClean() const {
    const FatCheck found = check();
    return found == FatCheck::Clean || found == FatCheck::StaleFreeCount;
}

void FatVolume::repair() const {
    requireWritable();
    forgetListings();
    // 1: errors were found, and with -a mended.
    const int status = fsck("-a").status;
    if (status != 0 && status != 1) {
        throw PlatformError(EIO, QStringLiteral("Cannot repair the FAT file system in the disk "
                                                "image %1: fsck.fat -a ended with status %2.")
                                     .arg(shown_)
                                     .arg(status));
    }
    // fsck.fat does not flush what it wrote.
    flush();
}

// fsck.fat on the volume: in place when it starts the image, else on a view
// of its partition alone (fsck.fat takes no offset), which it can neither
// read nor repair past.
MtoolsResult FatVolume::fsck(const char* mode) const {
    if (layout_.offset == 0) {
        return mtools("fsck.fat", {mode, "/proc/self/fd/3"});
    }
    const bool repair = std::strcmp(mode, "-a") == 0;
    const std::unique_ptr<BoundedView> view =
        BoundedView::OfRange(disk_.fd(), layout_.offset, layout_.partitionBytes, repair, shown_);
    const FileDescriptor viewFd(RetryOnInterrupt(
        [&] { return ::open(view->path().c_str(), (repair ? O_RDWR : O_RDONLY) | O_CLOEXEC); }));
    if (!viewFd.valid()) {
        throw SystemError(errno, QStringLiteral("Cannot check the disk image"), shown_);
    }
    const MtoolsResult result =
        MtoolsRunner(viewFd.get(), 0).run("fsck.fat", {mode, "/proc/self/fd/3"});
    if (repair) {
        view->flush(viewFd.get());
    }
    return result;
}
