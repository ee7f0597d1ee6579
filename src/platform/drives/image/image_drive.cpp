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

ResolvedPath ImageDrive::resolve(ResolvedPath path) {
    const FatVolume image = openToRead();
    path.existing = 0;
    QStringList stored;
    for (qsizetype i = 0; i < path.components.size(); ++i) {
        ResolvedPath folder = path;
        folder.components = stored;
        const std::vector<FatEntry> entries =
            image.listEvery(MtoolsPath(stored), folder.drivePath());
        const FatEntry* found = FindEntry(entries, HostNameFromText(path.components[i]));
        if (!found) {
            break;
        }
        path.components[i] = TextFromHostName(found->name);
        stored.append(path.components[i]);
        path.existing = i + 1;
        if (!found->directory) {
            break; // a file cannot hold further components
        }
    }
    return path;
}

EntryKind ImageDrive::kindOf(const ResolvedPath& path) {
    return openToRead().kindOf(path);
}

void ImageDrive::listEntries(const ResolvedPath& folder,
                             const std::function<void(std::string_view, EntryKind)>& visit) {
    // The folders and the files come from one mdir: starting it is most of
    // what a listing costs.
    const FatVolume image = openToRead();
    for (const FatEntry& entry :
         image.listShown(MtoolsPath(folder.components), folder.drivePath())) {
        visit(entry.name, entry.directory ? EntryKind::Directory : EntryKind::RegularFile);
    }
}

QString ImageDrive::label() {
    return openToRead().label();
}

OpenedFile ImageDrive::openForReading(const ResolvedPath& file) {
    const FatVolume image = openToRead();
    if (image.kindOf(file) == EntryKind::Directory) {
        throw PlatformError(
            EISDIR,
            QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(file.drivePath())));
    }
    OpenedFile opened;
    opened.fd.reset(::memfd_create("korvane-image-file", MFD_CLOEXEC));
    if (!opened.fd.valid()) {
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    image.readFile(MtoolsPath(file.components), opened.fd.get(), file.drivePath());
    if (::lseek(opened.fd.get(), 0, SEEK_SET) != 0 || ::fstat(opened.fd.get(), &opened.stat) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), file.drivePath());
    }
    return opened;
}

void ImageDrive::replace(const ResolvedPath& destination, const OpenedFile& source,
                         const QString& shownSource) {
    ReplaceInImage(openToWrite(), destination, source, shownSource);
}
