#include "image/image_drive.h"

#include "fat_volume.h"
#include "image_in_use.h"
#include "image_replacement.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

ImageDrive::ImageDrive(char letter, std::filesystem::path image, QString mappedTo)
    : letter_(letter), image_(std::move(image)), mappedTo_(std::move(mappedTo)) {}

FatVolume ImageDrive::openToRead() {
    FatVolume image = FatVolume::OpenForReading(image_, {letter_, mappedTo_});
    // A replacement that was cut short is finished before anything is read,
    // so that no reader sees its temporary names. That needs the image to
    // itself; an image in use is read as it is.
    if (!recovered_ && image.writable() && ImageInUse(image.fd(), image.shown()).isEmpty() &&
        LockImage(image.fd())) {
        RecoverImage(image);
        recovered_ = true;
    }
    return image;
}

FatVolume ImageDrive::openToWrite() {
    FatVolume image = FatVolume::OpenForWriting(image_, {letter_, mappedTo_});
    if (const QString why = ImageInUse(image.fd(), image.shown()); !why.isEmpty()) {
        throw PlatformError(EBUSY, why);
    }
    if (!LockImage(image.fd())) {
        throw PlatformError(EBUSY, QStringLiteral("The disk image %1 is in use: another program "
                                                  "locked it just now.")
                                       .arg(image.shown()));
    }
    RecoverImage(image);
    recovered_ = true;
    // Checked once: from then on only Korvane writes it, as its lock says.
    if (!checked_) {
        RequireClean(image);
        checked_ = true;
    }
    return image;
}

namespace {

// Raises unless `match` is one entry that mtools can be handed alone;
// `path` names the component in messages, `folder` its folder.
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

// Each component spelled as stored and reached by its 8.3 name, folder by
// folder: one listing each.
ResolvedPath ResolveIn(const FatVolume& image, ResolvedPath path) {
    path.existing = 0;
    path.driveNames.clear();
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        ResolvedPath folder = path;
        folder.components = path.components.mid(0, i);
        const std::vector<FatEntry> entries =
            image.listEvery(MtoolsPath(path.driveNames), folder.drivePath());
        const EntryMatch match = MatchEntry(entries, HostNameFromText(path.components[i]));
        if (!match.entry) {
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
ResolvedPath Addressed(const FatVolume& image, const ResolvedPath& path) {
    if (path.driveNames.size() == std::size_t(path.existing)) {
        return path;
    }
    return ResolveIn(image, path);
}

} // namespace

ResolvedPath ImageDrive::resolve(ResolvedPath path) {
    return ResolveIn(openToRead(), std::move(path));
}

EntryKind ImageDrive::kindOf(const ResolvedPath& path) {
    const FatVolume image = openToRead();
    return image.kindOf(Addressed(image, path));
}

void ImageDrive::listEntries(const ResolvedPath& folder,
                             const std::function<void(std::string_view, EntryKind)>& visit) {
    // The folders and the files come from one mdir: starting it is most of
    // what a listing costs.
    const FatVolume image = openToRead();
    const ResolvedPath addressed = Addressed(image, folder);
    for (const FatEntry& entry :
         image.listShown(MtoolsPath(addressed.driveNames), folder.drivePath())) {
        visit(entry.name, entry.directory ? EntryKind::Directory : EntryKind::RegularFile);
    }
}

QString ImageDrive::label() {
    return openToRead().label();
}

OpenedFile ImageDrive::openForReading(const ResolvedPath& file) {
    const FatVolume image = openToRead();
    const ResolvedPath addressed = Addressed(image, file);
    if (!addressed.exists()) {
        throw PlatformError(
            ENOENT,
            QStringLiteral("The file %1 does not exist.").arg(PathForMessage(file.drivePath())));
    }
    // One listing of its folder gives both what it is and the size that
    // the read must come to.
    const std::optional<FatEntry> entry = image.entryOf(addressed);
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
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    image.readFile(MtoolsPath(addressed.driveNames), entry->size, opened.fd.get(),
                   file.drivePath());
    if (::lseek(opened.fd.get(), 0, SEEK_SET) != 0 || ::fstat(opened.fd.get(), &opened.stat) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    return opened;
}

void ImageDrive::replace(const ResolvedPath& destination, const OpenedFile& source,
                         const QString& shownSource) {
    const FatVolume image = openToWrite();
    try {
        ReplaceInImage(image, destination, source, shownSource);
    } catch (const PlatformError& failed) {
        // Undone at once, under the lock still held, so that neither the old
        // system nor this session's reads meet the journal or the dirty flag
        // that the copy left.
        try {
            RecoverImage(image);
        } catch (const PlatformError& undo) {
            recovered_ = false; // the next open tries again
            throw PlatformError(failed.number(),
                                QStringLiteral("%1 Korvane could not undo the copy at once (%2); "
                                               "it does so when it next opens the image.")
                                    .arg(failed.description(), undo.description()));
        }
        throw;
    }
}
