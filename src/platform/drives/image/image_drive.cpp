#include "image/image_drive.h"

#include "fat_volume.h"
#include "image_replacement.h"
#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

ImageDrive::ImageDrive(char letter, std::filesystem::path image, QString mappedTo)
    : letter_(letter), image_(std::move(image)), mappedTo_(std::move(mappedTo)) {}

FatVolume ImageDrive::openToRead() {
    return FatVolume::OpenForReading(image_, {letter_, mappedTo_});
}

std::vector<FileStamp> ImageDrive::StampOf(const FatVolume& image) {
    std::vector<FileStamp> stamps;
    for (const int file : image.diskFiles()) {
        const std::optional<FileStamp> stamp = FileStampOf(file);
        if (!stamp) {
            throw SystemError(errno, QStringLiteral("Cannot read the disk image"), image.shown());
        }
        stamps.push_back(*stamp);
    }
    return stamps;
}

void ImageDrive::noteAsLeft(const FatVolume& image) {
    checkedAs_ = StampOf(image);
}

namespace {

// The reads before the first write run while the look at the processes does.
// One that failed may have met a FUSE server changing the image, which would
// then be called damaged, with a repair to run on an image in use: the
// server is the news. Raises the in-use refusal where one holds `image`.
void RefuseIfHeld(const FatVolume& image) {
    image.requireUnheld();
}

} // namespace

FatVolume ImageDrive::openToWrite() {
    FatVolume image = FatVolume::OpenForWriting(image_, {letter_, mappedTo_});
    try {
        const bool recovered = RecoverImage(image);
        // Korvane holds its lock only while it writes: between two writes
        // the old system may have run on the image (an emulator tried with
        // the new picture) and left it damaged. So the check is made again
        // wherever the image is not as Korvane last left it or found it
        // whole; a check of a large folder takes seconds, and an image
        // nobody else touched needs none.
        if (recovered) {
            noteAsLeft(image); // recovery ends with the check
        } else if (!checkedAs_ || !(*checkedAs_ == StampOf(image))) {
            RequireClean(image);
            noteAsLeft(image);
        }
    } catch (const PlatformError&) {
        RefuseIfHeld(image);
        throw;
    }
    return image;
}

namespace {

// A folder's entries, raw for the write path, or as reads see them through
// the view of a replacement cut short.
std::vector<FatEntry> EveryIn(const FatVolume& image, JournalView* view, const std::string& folder,
                              const QString& shownFolder) {
    std::vector<FatEntry> entries = image.listEvery(folder, shownFolder);
    return view ? view->apply(folder, std::move(entries), true) : entries;
}

// Each component spelled as stored and reached by its 8.3 name, folder by
// folder: one listing each.
ResolvedPath ResolveIn(const FatVolume& image, JournalView* view, ResolvedPath path) {
    path.existing = 0;
    path.driveNames.clear();
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        ResolvedPath folder = path;
        folder.components = path.components.mid(0, i);
        const std::string folderPath = MtoolsPath(path.driveNames);
        const std::string name = HostNameFromText(path.components[i]);
        // A read of an image no replacement is cut short on asks mtools for
        // the entries that answer to the name, not a large folder's every
        // line; the write path lists the folder whole (its listing is kept
        // for the replacement, which needs every entry), and so does a name
        // that the cheap look-up does not find.
        std::vector<FatEntry> entries;
        // Korvane's own names are looked up whole: the listing is what shows
        // a cut-short replacement that the view must stand in for.
        if (view && view->unseen() && !EqualWithoutCase(name, "KORVANE.JNL") &&
            !name.starts_with('~')) {
            entries = image.listAnswering(folderPath, name, folder.drivePath());
        }
        EntryMatch match = MatchEntry(entries, name);
        if (!match.entry) {
            entries = EveryIn(image, view, folderPath, folder.drivePath());
            match = MatchEntry(entries, name);
        }
        // An entry that a read's view shows under the file's name is not
        // there under its temporary's.
        if (!match.entry || (view && IsTemporaryName(match.entry->shortName) &&
                             !EqualWithoutCase(match.entry->name, name))) {
            break;
        }
        ResolvedPath asked = folder;
        asked.components.append(path.components[i]);
        RequireDistinct(match, folder, asked.drivePath(), image.shown());
        // Shown by its long name, as the lists show it.
        path.components[i] = TextFromHostName(match.entry->name);
        path.driveNames.push_back(match.entry->shortName);
        path.existing = i + 1;
        if (!match.entry->directory) {
            break; // a file cannot hold further components
        }
    }
    return path;
}

// The path with its 8.3 names: a path that did not come from this drive's
// resolution is looked up again.
ResolvedPath Addressed(const FatVolume& image, JournalView& view, const ResolvedPath& path) {
    if (path.driveNames.size() == std::size_t(path.existing)) {
        return path;
    }
    return ResolveIn(image, &view, path);
}

// The entry of a resolved path as reads see it, or none for the root and
// for an entry that is not there.
std::optional<FatEntry> EntryIn(const FatVolume& image, JournalView& view,
                                const ResolvedPath& path) {
    if (path.components.isEmpty() ||
        path.driveNames.size() != std::size_t(path.components.size())) {
        return std::nullopt;
    }
    const ResolvedPath folder = path.parent();
    for (FatEntry& entry :
         EveryIn(image, &view, MtoolsPath(folder.driveNames), folder.drivePath())) {
        if (entry.shortName == path.driveNames.back()) {
            return std::move(entry);
        }
    }
    return std::nullopt;
}

// The path's 8.3 names and its entry as reads see them. A path resolved
// before the view of a cut-short replacement came into sight (the listing
// of its folder showed a temporary, or the journal) may name an entry that
// the view stands another in for: it is looked up again through the view.
std::pair<ResolvedPath, std::optional<FatEntry>>
ReadTarget(const FatVolume& image, JournalView& view, const ResolvedPath& path) {
    ResolvedPath addressed = Addressed(image, view, path);
    std::optional<FatEntry> entry = EntryIn(image, view, addressed);
    if (!entry && !view.unseen() && !addressed.components.isEmpty()) {
        addressed = ResolveIn(image, &view, path);
        entry = EntryIn(image, view, addressed);
    }
    return {std::move(addressed), std::move(entry)};
}

// What a resolved, existing path is, as reads see it: a hidden or system
// file is no ordinary one to the old system.
EntryKind KindIn(const FatVolume& image, JournalView& view, const ResolvedPath& path) {
    if (path.components.isEmpty()) {
        return EntryKind::Directory;
    }
    const auto [addressed, entry] = ReadTarget(image, view, path);
    if (!entry || entry->directory) {
        return entry ? EntryKind::Directory : EntryKind::Other;
    }
    // An entry that stands in for a cut-short replacement's file has the
    // marks recovery will give it.
    std::optional<std::string> marks =
        view.attributesOf(MtoolsPath(addressed.parent().driveNames), addressed.driveNames.back());
    if (!marks) {
        marks = image.attributes(MtoolsPath(addressed.driveNames));
    }
    return !marks || marks->find_first_of("HS") != std::string::npos ? EntryKind::Other
                                                                     : EntryKind::RegularFile;
}

// The whole path and its kind from one mdir run, where that can tell: every
// component an entry that DIR shows (neither hidden nor system, so a file
// at the end is an ordinary one), the only one that answers to its name,
// and none of Korvane's own. Starting mdir is most of what a look-up costs,
// and a path three folders deep took six runs folder by folder. None where
// it cannot tell; the path is then looked up folder by folder, which also
// raises what is to be raised.
std::optional<Resolution> ResolveShown(const FatVolume& image, const JournalView& view,
                                       const ResolvedPath& path) {
    // A view that has seen a cut-short replacement stands in for entries,
    // which only the listings folder by folder go through.
    if (!view.unseen() || path.components.isEmpty()) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const QString& component : path.components) {
        std::string name = HostNameFromText(component);
        if (name.starts_with('~') || (names.empty() && EqualWithoutCase(name, "KORVANE.JNL"))) {
            return std::nullopt;
        }
        names.push_back(std::move(name));
    }
    const std::optional<std::vector<std::vector<FatEntry>>> listings = image.listShownAlong(names);
    if (!listings) {
        return std::nullopt;
    }
    Resolution found{path};
    found.path.driveNames.clear();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::vector<FatEntry>& entries = (*listings)[i];
        const EntryMatch match = MatchEntry(entries, names[i]);
        const bool last = i + 1 == names.size();
        if (entries.size() != 1 || !match.distinct() || IsTemporaryName(match.entry->shortName) ||
            (!last && !match.entry->directory)) {
            return std::nullopt;
        }
        found.path.components[qsizetype(i)] = TextFromHostName(match.entry->name);
        found.path.driveNames.push_back(match.entry->shortName);
        if (last) {
            found.kind = match.entry->directory ? EntryKind::Directory : EntryKind::RegularFile;
        }
    }
    found.path.existing = qsizetype(names.size());
    return found;
}

} // namespace

ResolvedPath ImageDrive::resolve(ResolvedPath path) {
    const FatVolume image = openToRead();
    JournalView view(image);
    // Most paths resolved name what is there (a copy's destination, a
    // presence test): one run for the whole path. A path to a new file
    // costs that run more.
    if (std::optional<Resolution> shown = ResolveShown(image, view, path)) {
        return std::move(shown->path);
    }
    return ResolveIn(image, &view, std::move(path));
}

EntryKind ImageDrive::kindOf(const ResolvedPath& path) {
    const FatVolume image = openToRead();
    JournalView view(image);
    return KindIn(image, view, path);
}

Resolution ImageDrive::resolveWithKind(ResolvedPath path) {
    // One opening of the image serves both, and its listings are kept.
    const FatVolume image = openToRead();
    JournalView view(image);
    if (std::optional<Resolution> shown = ResolveShown(image, view, path)) {
        return std::move(*shown);
    }
    Resolution resolution{ResolveIn(image, &view, std::move(path))};
    if (resolution.path.exists()) {
        resolution.kind = KindIn(image, view, resolution.path);
    }
    return resolution;
}

void ImageDrive::listEntries(const ResolvedPath& folder,
                             const std::function<void(std::string_view, EntryKind)>& visit) {
    // The folders and the files come from one mdir: starting it is most of
    // what a listing costs. The image is let go (a disk's view stopped)
    // before the entries are handed on.
    std::vector<FatEntry> entries;
    {
        const FatVolume image = openToRead();
        JournalView view(image);
        const ResolvedPath addressed = Addressed(image, view, folder);
        const std::string address = MtoolsPath(addressed.driveNames);
        entries = view.apply(address, image.listShown(address, folder.drivePath()), false);
    }
    for (const FatEntry& entry : entries) {
        visit(entry.name, entry.directory ? EntryKind::Directory : EntryKind::RegularFile);
    }
}

QString ImageDrive::label() {
    return openToRead().label();
}

OpenedFile ImageDrive::openForReading(const ResolvedPath& file) {
    const FatVolume image = openToRead();
    JournalView view(image);
    // One listing of its folder gives both what it is and the size that
    // the read must come to.
    const auto [addressed, entry] = ReadTarget(image, view, file);
    if (!addressed.exists()) {
        throw PlatformError(
            ENOENT,
            QStringLiteral("The file %1 does not exist.").arg(PathForMessage(file.drivePath())));
    }
    if (addressed.components.isEmpty() || (entry && entry->directory)) {
        throw PlatformError(
            EISDIR,
            QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(file.drivePath())));
    }
    if (!entry) {
        throw PlatformError(
            ENOENT,
            QStringLiteral("The file %1 does not exist.").arg(PathForMessage(file.drivePath())));
    }
    OpenedFile opened;
    opened.fd.reset(::memfd_create("korvane-image-file", MFD_CLOEXEC));
    if (!opened.fd.valid()) {
        const int error = errno; // before the path is built
        throw SystemError(error, QStringLiteral("Cannot read"), file.drivePath());
    }
    image.readFile(MtoolsPath(addressed.driveNames), entry->size, opened.fd.get(),
                   file.drivePath());
    if (::lseek(opened.fd.get(), 0, SEEK_SET) != 0 || ::fstat(opened.fd.get(), &opened.stat) != 0) {
        const int error = errno;
        throw SystemError(error, QStringLiteral("Cannot read"), file.drivePath());
    }
    return opened;
}

void ImageDrive::replace(const ResolvedPath& destination, const OpenedFile& source,
                         const QString& shownSource) {
    const FatVolume image = openToWrite();
    // Looked up again under the lock: a path that a read resolved may name a
    // temporary that recovery has just renamed, and another program may
    // have renamed the file since and given its 8.3 name to another. The
    // listings are kept for the replacement, which needs them anyway.
    const ResolvedPath target = [&] {
        try {
            return ResolveIn(image, nullptr, destination);
        } catch (const PlatformError&) {
            RefuseIfHeld(image);
            throw;
        }
    }();
    try {
        ReplaceInImage(image, target, source, shownSource);
        noteAsLeft(image);
        image.noteLeftWhole(true);
    } catch (const PlatformError& failed) {
        // Held by a FUSE server, the image has had nothing written (every
        // write waits for that verdict), so there is nothing to undo.
        RefuseIfHeld(image);
        // Undone at once, under the lock still held, so that neither the old
        // system nor this session's reads meet the journal or the dirty flag
        // that the copy left.
        try {
            RecoverImage(image);
            noteAsLeft(image);
            image.noteLeftWhole(true);
        } catch (const PlatformError& undo) {
            checkedAs_.reset();
            throw PlatformError(failed.number(),
                                QStringLiteral("%1 Korvane could not undo the copy at once (%2); "
                                               "its journal stays in the image, and Korvane "
                                               "undoes the copy before it next writes to it.")
                                    .arg(failed.description(), undo.description()));
        }
        throw;
    }
}
