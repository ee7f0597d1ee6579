// How a file inside an image is replaced. No mtools command is atomic: each
// writes directory entries, both FATs and data in separate writes and
// flushes nothing. So a replacement is a sequence of commands, the image is
// flushed after each, and a crash at any point leaves a state that the next
// open completes or undoes:
//
//  1. The volume's dirty flag is set (one byte of the boot sector, written
//     in place) and flushed: from here on, the next open repairs the FAT.
//  2. A journal, KORVANE.JNL in the root, names the folder, the file and its
//     attributes.
//  3. The new bytes are copied to ~KORVANE.NEW beside the file; once they
//     are flushed, its archive flag is cleared (one directory entry written
//     in place), which marks the copy whole.
//  4. The file is renamed to ~KORVANE.OLD, and ~KORVANE.NEW to the file's
//     name; the file's attributes are put back.
//  5. ~KORVANE.OLD and then the journal are deleted; the dirty flag is
//     cleared.
//
// Recovery (at the first open, and before each write): when the dirty flag
// is set or a journal exists, fsck.fat -a reclaims what a cut-short command
// lost; a whole ~KORVANE.NEW is then renamed into place (the rename had
// begun, or may as well), anything else is rolled back; then the temporary
// names and the journal go, and fsck.fat -n must find the volume clean.
#include "image/image_drive.h"
#include "image_internals.h"
#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr const char* kNew = "~KORVANE.NEW";
constexpr const char* kOld = "~KORVANE.OLD";
constexpr const char* kJournalName = "KORVANE.JNL";
constexpr const char* kJournalPath = "k:/KORVANE.JNL";

[[noreturn]] void Fail(const OpenImage& image, const QString& what, const MtoolsResult& r) {
    throw PlatformError(EIO,
                        QStringLiteral("Cannot %1 in the disk image %2: %3")
                            .arg(what, image.shown, QString::fromStdString(r.errors).trimmed()));
}

void Flush(const OpenImage& image) {
    if (RetryOnInterrupt([&] { return ::fsync(image.fd.get()); }) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot flush the disk image"), image.shown);
    }
}

void Run(const OpenImage& image, const char* command, const std::vector<std::string>& args,
         const QString& what, int inputFd = -1) {
    const MtoolsResult r = image.mtools->run(command, args, inputFd);
    if (r.status != 0) {
        Fail(image, what, r);
    }
    Flush(image);
}

bool Exists(const OpenImage& image, const std::string& path) {
    return FatAttributes(image, path).has_value();
}

std::uint64_t DirtyByte(const OpenImage& image) {
    return image.layout.offset + (image.layout.bits == 32 ? 0x41 : 0x25);
}

bool IsDirty(const OpenImage& image) {
    unsigned char flag = 0;
    return ::pread(image.fd.get(), &flag, 1, off_t(DirtyByte(image))) == 1 && (flag & 1) != 0;
}

void SetDirty(const OpenImage& image, bool dirty) {
    unsigned char flag = 0;
    if (::pread(image.fd.get(), &flag, 1, off_t(DirtyByte(image))) != 1) {
        throw SystemError(errno, QStringLiteral("Cannot read the disk image"), image.shown);
    }
    flag = dirty ? flag | 1 : flag & ~1;
    if (::pwrite(image.fd.get(), &flag, 1, off_t(DirtyByte(image))) != 1) {
        throw SystemError(errno, QStringLiteral("Cannot write the disk image"), image.shown);
    }
    Flush(image);
}

// fsck.fat on the volume: in place when it starts the image, else on a copy
// of it whose repaired blocks are written back.
int Fsck(const OpenImage& image, bool repair) {
    const char* mode = repair ? "-a" : "-n";
    if (image.layout.offset == 0) {
        return image.mtools->run("fsck.fat", {mode, "/proc/self/fd/3"}).status;
    }
    FileDescriptor copy(::memfd_create("korvane-volume", MFD_CLOEXEC));
    std::vector<char> block(1 << 20), after(1 << 20);
    const std::uint64_t length = image.layout.volumeBytes;
    for (std::uint64_t at = 0; at < length; at += block.size()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), length - at));
        if (::pread(image.fd.get(), block.data(), n, off_t(image.layout.offset + at)) !=
                ssize_t(n) ||
            ::pwrite(copy.get(), block.data(), n, off_t(at)) != ssize_t(n)) {
            throw SystemError(errno, QStringLiteral("Cannot read the disk image"), image.shown);
        }
    }
    const int status =
        MtoolsRunner(copy.get(), 0).run("fsck.fat", {mode, "/proc/self/fd/3"}).status;
    if (repair) {
        for (std::uint64_t at = 0; at < length; at += block.size()) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), length - at));
            const off_t where = off_t(image.layout.offset + at);
            if (::pread(image.fd.get(), block.data(), n, where) != ssize_t(n) ||
                ::pread(copy.get(), after.data(), n, off_t(at)) != ssize_t(n)) {
                throw SystemError(errno, QStringLiteral("Cannot read the disk image"), image.shown);
            }
            for (std::size_t s = 0; s < n; s += 512) {
                if (std::memcmp(block.data() + s, after.data() + s, 512) != 0 &&
                    ::pwrite(image.fd.get(), after.data() + s, 512, where + off_t(s)) != 512) {
                    throw SystemError(errno, QStringLiteral("Cannot write the disk image"),
                                      image.shown);
                }
            }
        }
        Flush(image);
    }
    return status;
}

void RequireClean(const OpenImage& image) {
    if (Fsck(image, false) != 0) {
        throw PlatformError(EIO, QStringLiteral("The FAT file system in the disk image %1 is "
                                                "damaged, so Korvane does not write to it. "
                                                "fsck.fat -n shows what is wrong.")
                                     .arg(image.shown));
    }
}

FileDescriptor TextFile(const std::string& text) {
    FileDescriptor fd(::memfd_create("korvane-text", MFD_CLOEXEC));
    if (!fd.valid() || ::write(fd.get(), text.data(), text.size()) != ssize_t(text.size())) {
        throw PlatformError(errno,
                            QStringLiteral("Cannot prepare a copy: %1.").arg(ReasonOf(errno)));
    }
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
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
        if (!IsOneName(folder.substr(0, end))) {
            return false;
        }
        folder.remove_prefix(end);
    }
    return true;
}

std::optional<Journal> ReadJournal(const OpenImage& image) {
    const MtoolsResult r = image.mtools->run("mtype", {kJournalPath});
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < r.output.size()) {
        const std::size_t end = r.output.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        lines.push_back(r.output.substr(start, end - start));
        start = end + 1;
    }
    if (r.status != 0 || lines.size() != 5 || lines[0] != "korvane journal 1" ||
        lines[4] != "end" || !IsFolderOnTheImage(lines[1]) || !IsOneName(lines[2]) ||
        lines[3].empty() || lines[3].find_first_not_of("AHSRN") != std::string::npos) {
        return std::nullopt;
    }
    return Journal{lines[1], lines[2], lines[3]};
}

void SetAttributes(const OpenImage& image, const std::string& path, const std::string& letters) {
    std::vector<std::string> args;
    for (char a : std::string("AHSR")) {
        const char lower = char(a - 'A' + 'a');
        args.push_back(std::string(letters.find(a) == std::string::npos ? "-" : "+") + lower);
    }
    args.push_back(path);
    Run(image, "mattrib", args, QStringLiteral("set the attributes of a file"));
}

void DeleteIfThere(const OpenImage& image, const std::string& path) {
    if (Exists(image, path)) {
        // A read-only mark would stop the deletion.
        Run(image, "mattrib", {"-r", "-h", "-s", path}, QStringLiteral("remove a temporary file"));
        Run(image, "mdel", {path}, QStringLiteral("remove a temporary file"));
    }
}

// The entry of `entries` named `name` in either of its spellings.
const FatEntry* Find(const std::vector<FatEntry>& entries, std::string_view name) {
    for (const FatEntry& entry : entries) {
        if (EqualWithoutCase(entry.name, name) || EqualWithoutCase(entry.shortName, name)) {
            return &entry;
        }
    }
    return nullptr;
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
void Finish(const OpenImage& image, const Journal& j) {
    // A folder under a temporary's name is none of Korvane's: mtools would
    // copy into it or rename the file into it. It is left as it is found.
    const auto entries = ListFatFolder(image, j.folder, true);
    if (!entries) {
        return;
    }
    for (const char* temporary : {kNew, kOld}) {
        if (const FatEntry* entry = Find(*entries, temporary); entry && entry->directory) {
            return;
        }
    }
    const std::string target = j.folder + "/" + MtoolsLiteral(j.name);
    const std::string fresh = j.folder + "/" + kNew;
    const std::string old = j.folder + "/" + kOld;
    const auto freshAttributes = FatAttributes(image, fresh);
    const bool whole = freshAttributes && freshAttributes->find('A') == std::string::npos;
    if (whole) {
        if (Exists(image, target)) {
            if (Exists(image, old)) {
                DeleteIfThere(image, old);
            }
            Run(image, "mattrib", {"-r", target}, QStringLiteral("rename a file"));
            Run(image, "mren", {target, old}, QStringLiteral("rename a file"));
        }
        Run(image, "mren", {fresh, NewName(j)}, QStringLiteral("rename a file"));
    } else if (!Exists(image, target) && Exists(image, old)) {
        // Never reached by the protocol, but the old bytes are not lost.
        Run(image, "mren", {old, NewName(j)}, QStringLiteral("rename a file"));
    }
    DeleteIfThere(image, fresh);
    if (Exists(image, target)) {
        SetAttributes(image, target, j.attributes);
    }
    DeleteIfThere(image, old);
}

std::string JournalText(const Journal& j) {
    return "korvane journal 1\n" + j.folder + "\n" + j.name + "\n" + j.attributes + "\nend\n";
}

} // namespace

void RecoverImage(const OpenImage& image) {
    const FatEntry* journalEntry = nullptr;
    const auto root = ListFatFolder(image, RootFolder(), true);
    if (root) {
        journalEntry = Find(*root, kJournalName);
    }
    const bool journal = journalEntry && !journalEntry->directory;
    if (!IsDirty(image) && !journal) {
        return;
    }
    Fsck(image, true);
    SetDirty(image, true);
    if (journal) {
        if (const auto j = ReadJournal(image)) {
            Finish(image, *j);
        }
        DeleteIfThere(image, kJournalPath);
    }
    Fsck(image, true);
    SetDirty(image, false);
    RequireClean(image);
}

void ImageDrive::replace(const ResolvedPath& destination, const OpenedFile& source,
                         const QString& shownSource) const {
    const OpenImage image = open(true);
    // Checked once: from then on only Korvane writes it, as its lock says.
    if (!checked_) {
        RequireClean(image);
        checked_ = true;
    }
    if (destination.components.isEmpty() || !destination.parentExists() ||
        (!destination.exists() && kindOf(destination.parent()) != EntryKind::Directory)) {
        throw PlatformError(ENOENT, QStringLiteral("Cannot write %1: the directory %2 does not "
                                                   "exist.")
                                        .arg(PathForMessage(destination.drivePath()),
                                             PathForMessage(destination.parent().drivePath())));
    }
    Journal j;
    j.folder = MtoolsPath(destination.parent().components);
    j.name = HostNameFromText(destination.components.last());
    const bool existed = destination.exists();
    const auto siblings = ListFatFolder(image, j.folder, true);
    if (!siblings) {
        throw PlatformError(
            EIO, QStringLiteral("Cannot look into the directory %1 of the disk "
                                "image %2.")
                     .arg(PathForMessage(destination.parent().drivePath()), image.shown));
    }
    // Recovery has run, so an entry under a name Korvane keeps for its own
    // copies is someone else's; mtools would copy into a folder of that name
    // or move the file into it.
    const auto root =
        j.folder == RootFolder() ? siblings : ListFatFolder(image, RootFolder(), true);
    ResolvedPath driveRoot = destination;
    driveRoot.components.clear();
    driveRoot.existing = 0;
    for (const auto& [entries, name, folder] :
         {std::tuple(&*siblings, kNew, destination.parent()),
          std::tuple(&*siblings, kOld, destination.parent()),
          std::tuple(root ? &*root : nullptr, kJournalName, driveRoot)}) {
        if (entries && Find(*entries, name)) {
            throw PlatformError(
                EEXIST, QStringLiteral("Cannot write %1: the directory %2 of the disk image %3 "
                                       "holds %4, a name that Korvane keeps for its own copies. "
                                       "Rename or remove it first.")
                            .arg(PathForMessage(destination.drivePath()),
                                 PathForMessage(folder.drivePath()), image.shown,
                                 QString::fromLatin1(name)));
        }
    }
    if (existed) {
        for (const FatEntry& entry : *siblings) {
            if (entry.name == j.name && entry.directory) {
                throw PlatformError(EISDIR, QStringLiteral("%1 is a directory, not a file.")
                                                .arg(PathForMessage(destination.drivePath())));
            }
        }
        j.attributes = FatAttributes(image, MtoolsPath(destination.components)).value_or("A");
    } else {
        j.attributes = "A";
        if (IsShortName(j.name)) {
            // The old system expects its own files under upper-case 8.3 names.
            for (char& c : j.name) {
                c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
            }
        }
    }
    if (j.attributes.empty()) {
        j.attributes = "N"; // no attribute at all
    }
    SetDirty(image, true);
    const FileDescriptor journalText = TextFile(JournalText(j));
    Run(image, "mcopy", {"-D", "s", "/proc/self/fd/5", kJournalPath},
        QStringLiteral("write the journal"), journalText.get());
    Run(image, "mattrib", {"+h", "+s", kJournalPath}, QStringLiteral("write the journal"));
    const std::string fresh = j.folder + "/" + kNew;
    FileDescriptor bytes(::dup(source.fd.get()));
    Run(image, "mcopy", {"-D", "s", "/proc/self/fd/5", fresh},
        QStringLiteral("copy %1").arg(PathForMessage(shownSource)), bytes.get());
    Run(image, "mattrib", {"-a", "+h", fresh}, QStringLiteral("copy a file"));

    // The states between here and the end are the ones Finish() takes up.
    const std::string target = j.folder + "/" + MtoolsLiteral(j.name);
    const std::string old = j.folder + "/" + kOld;
    if (existed) {
        if (j.attributes.find('R') != std::string::npos) {
            Run(image, "mattrib", {"-r", target}, QStringLiteral("rename a file"));
        }
        Run(image, "mren", {target, old}, QStringLiteral("rename a file"));
    }
    Run(image, "mren", {fresh, NewName(j)}, QStringLiteral("rename a file"));
    SetAttributes(image, target, j.attributes);
    if (existed) {
        Run(image, "mdel", {old}, QStringLiteral("remove the old file"));
    }
    Run(image, "mdel", {kJournalPath}, QStringLiteral("remove the journal"));
    SetDirty(image, false);
}
