/*
 * Turns typed paths into positions on mapped drives and hands the actual work to the drive
 * objects. A path goes through Parse, which only reads its text and checks that its drive is
 * mapped and ready, then through DriveOf to the drive, whose resolve matches the components with
 * stored entries. The map, the table of drives indexed by letter, and the current directory belong
 * together: ReplaceMap sets all three, and the other methods rely on them agreeing. Failures are
 * raised as PlatformError with a message meant for the user.
 */
#include "drive_file_system.h"

#include "folder/folder_drive.h"
#include "image/image_drive.h"
#include "names/ascii.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <cerrno>

namespace fs = std::filesystem;

namespace {

bool IsSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

} // namespace

DriveFileSystem::DriveFileSystem(DriveMap map, const fs::path& workingDirectory,
                                 DriveOptions options)
    : workingDirectory_(workingDirectory), options_(options) {
    // ReplaceMap reads both members set above, so it can only run once they are initialised.
    ReplaceMap(std::move(map));
}

// Every drive object is made anew, so a drive present in both maps starts again without what its
// old object had learnt. The map has to be stored first: the loop, the folder drives' options and
// ToDrivePath at the end all read map_.
void DriveFileSystem::ReplaceMap(DriveMap map) {
    map_ = std::move(map);
    drives_ = {};
    for (const MappedDrive& drive : map_.drives()) {
        if (!drive.notReady.isEmpty()) {
            // Its place may hold another disk now, or none: nothing of it is reached.
            continue;
        }
        // The table is indexed by letter from 'a', so drive c sits in slot 2. A slot left empty
        // means that the letter is unmapped or its drive is not ready.
        const QString mappedTo = TextFromHostPath(drive.target.native());
        if (drive.image) {
            drives_[std::size_t(drive.letter - 'a')] =
                std::make_shared<ImageDrive>(drive.letter, drive.root, mappedTo);
        } else {
            // The entry a message tells the user to make, found drives' too.
            FolderDriveOptions options{map_.folder() / (std::string(1, drive.letter) + ':'),
                                       options_.allowFuseFatWrites};
            drives_[std::size_t(drive.letter - 'a')] = std::make_shared<FolderDrive>(
                drive.letter, drive.root, mappedTo, std::move(options));
        }
    }
    // The drives' roots are compared with links followed; so is this.
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(workingDirectory_, ec);
    // Empty when the working directory lies under no ready drive; Parse then refuses paths that
    // name no drive.
    currentDirectory_ = ToDrivePath(ec ? workingDirectory_ : canonical);
}

// Returns the entry only of a drive that is mapped and ready. A mapped drive that is not ready
// raises ENOMEDIUM, a letter without an entry ENODEV, so callers can tell the two apart.
const MappedDrive& DriveFileSystem::DriveOrError(char letter) const {
    const QString drive = QString(QChar(letter)) + u':';
    if (const MappedDrive* mapped = map_.find(letter); mapped && mapped->notReady.isEmpty()) {
        return *mapped;
    } else if (mapped) {
        QString why = QStringLiteral("Drive %1 is not ready: %2. Mount it there again to use it; "
                                     "until Korvane starts again, no other disk takes %1.")
                          .arg(drive, mapped->notReady);
        if (mapped->mapEntryWaits) {
            why += QStringLiteral(" The map's entry %1 takes effect at the next start.").arg(drive);
        }
        throw PlatformError(ENOMEDIUM, why);
    }
    // Quoted for the shell, because the message offers a command to paste and the folder's name
    // may hold spaces. For drive d the link is the entry "d:" in the map's folder.
    const QString folder = ShellQuoted(TextFromHostPath(map_.folder().native()));
    const QString link =
        ShellQuoted(TextFromHostPath((map_.folder() / (drive.toStdString())).native()));
    const QString how =
        QStringLiteral("mkdir -p %1 && ln -s /path/to/the/disk %2").arg(folder, link);
    if (letter == 'c') {
        throw PlatformError(ENODEV,
                            QStringLiteral("There is no drive C: the old machine's disk "
                                           "was not found. Mount it (a FAT disk whose root "
                                           "holds WINDOWS and IO.SYS or MSDOS.SYS is found "
                                           "by itself), or map the folder that is its drive "
                                           "C with: %1")
                                .arg(how));
    }
    throw PlatformError(ENODEV, QStringLiteral("Drive %1 is not mapped. To map it, make a link to "
                                               "its folder: %2")
                                    .arg(drive, how));
}

// DriveOrError is called for what it throws. Once it returns, the slot is filled, since ReplaceMap
// makes an object for each ready drive in the map.
Drive& DriveFileSystem::DriveOf(const ResolvedPath& path) const {
    // A path resolved before the map changed may name a drive that is gone
    // or not ready now: that is said, as for a path parsed now.
    DriveOrError(path.letter);
    return *drives_[std::size_t(path.letter - 'a')];
}

// Leaves `existing` at 0, so until a drive has resolved the result, exists() holds for a drive's
// root alone.
ResolvedPath DriveFileSystem::Parse(const QString& path) const {
    if (path.isEmpty()) {
        throw PlatformError(ENOENT, QStringLiteral("No file name was given."));
    }
    if (path.contains(QChar(0))) {
        throw PlatformError(EINVAL, QStringLiteral("The path %1 holds a NUL character, which no "
                                                   "file name may hold.")
                                        .arg(PathForMessage(path)));
    }
    QStringView rest(path);
    char letter = 0;
    if (path.size() >= 2 && path[1] == u':' && DriveLetterOf(path[0].unicode()) != 0) {
        letter = DriveLetterOf(path[0].unicode());
        rest = rest.mid(2);
    }
    // With "c:\a" as the current directory, "x" and "c:x" both give "c:\a\x", "\x" gives "c:\x",
    // and "d:x" gives "d:\x", as no current directory is kept for other drives.
    const bool rooted = !rest.isEmpty() && IsSeparator(rest.front());
    const bool onCurrentDrive =
        !currentDirectory_.isEmpty() && (letter == 0 || letter == currentDirectory_[0]);
    if (letter == 0) {
        if (currentDirectory_.isEmpty()) {
            throw PlatformError(ENOENT, QStringLiteral("The path %1 names no drive, and the "
                                                       "current directory lies on no mapped drive.")
                                            .arg(PathForMessage(path)));
        }
        letter = currentDirectory_[0].toLatin1();
    }

    ResolvedPath resolved;
    DriveOrError(letter);
    resolved.letter = letter;
    if (!rooted && onCurrentDrive) {
        // "c:\a\b" -> ["a", "b"]; the root "c:\" has no components.
        resolved.components = currentDirectory_.mid(3).split(u'\\', Qt::SkipEmptyParts);
    }
    qsizetype start = 0;
    // Runs one step past the end so that the last component is closed without a trailing
    // separator: "a\b" yields "a" at 1 and "b" at 3.
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && !IsSeparator(rest[i])) {
            continue;
        }
        const QStringView part = rest.mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == u".") {
            continue;
        }
        if (part == u"..") {
            // Works on the text alone: "a\.." drops "a" whether or not it exists, and at the root
            // ".." stays there.
            if (!resolved.components.isEmpty()) {
                resolved.components.removeLast();
            }
            continue;
        }
        // The component is cut out before its escapes are read, so a stored
        // "\" (shown "%5C") stays inside it. An escape stands for one byte of
        // a stored name ("%E9"); one for "/" or a NUL names no stored file,
        // and would reach past this component or cut the name short. A dot
        // is never escaped, but "." and ".." are refused here all the same.
        const std::string bytes = HostNameFromText(part);
        if (bytes.find('/') != std::string::npos || bytes.find('\0') != std::string::npos ||
            bytes == "." || bytes == "..") {
            throw PlatformError(EINVAL, QStringLiteral("The path %1 holds the name \"%2\", which "
                                                       "no file may have: its escapes stand for "
                                                       "a \"/\", a NUL byte, or \".\" or \"..\".")
                                            .arg(PathForMessage(path), part.toString()));
        }
        // The shown text is kept, not the bytes, because relative() does the conversion to host
        // bytes itself.
        resolved.components.append(part.toString());
    }
    return resolved;
}

ResolvedPath DriveFileSystem::Resolve(const QString& path) const {
    ResolvedPath parsed = Parse(path);
    Drive& drive = DriveOf(parsed);
    return drive.resolve(std::move(parsed));
}

Resolution DriveFileSystem::ResolveWithKind(const QString& path) const {
    ResolvedPath parsed = Parse(path);
    Drive& drive = DriveOf(parsed);
    return drive.resolveWithKind(std::move(parsed));
}

ResolvedPath DriveFileSystem::ResolveDirectory(const QString& path) const {
    Resolution dir = ResolveWithKind(path);
    if (dir.kind != EntryKind::Directory) {
        // The kind is also Other for a path that does not all exist, so exists() picks the errno.
        throw PlatformError(dir.path.exists() ? ENOTDIR : ENOENT,
                            QStringLiteral("The directory %1 does not exist.")
                                .arg(PathForMessage(dir.path.drivePath())));
    }
    // A member of a local is not moved implicitly on return; without the move the path would be
    // copied.
    return std::move(dir.path);
}

OpenedFile DriveFileSystem::OpenForReading(const QString& path) const {
    return OpenForReading(Resolve(path));
}

OpenedFile DriveFileSystem::OpenForReading(const ResolvedPath& file) const {
    if (!file.exists()) {
        throw PlatformError(
            ENOENT,
            QStringLiteral("The file %1 does not exist.").arg(PathForMessage(file.drivePath())));
    }
    return DriveOf(file).openForReading(file);
}

std::optional<FoundFile> DriveFileSystem::OpenInWorkingDirectory(const QString& name) const {
    // Looks in the host folder directly, so it needs no drive that covers the working directory.
    return OpenFileInFolder(workingDirectory_, HostNameFromText(name));
}

void DriveFileSystem::CopyFile(const QString& source, const QString& destination,
                               CopyWatch* watch) const {
    const ResolvedPath from = Resolve(source);
    ResolvedPath to = Parse(destination);
    Drive& drive = DriveOf(to);
    // A drive that looks the destination up under its own lock gets the path as parsed.
    if (!drive.resolvesOnReplace()) {
        to = drive.resolve(std::move(to));
    }
    OpenedFile in = OpenForReading(from);
    // Must be set before replace, since CopyOpenedFile reports progress and hears a cancel through
    // this field; null means an unwatched copy.
    in.watch = watch;
    drive.replace(to, in, from.drivePath());
}

// Picks the ready drive whose root is the deepest one above the path. With roots /mnt/c and
// /mnt/c/games, /mnt/c/games/doom matches 3 and 4 components, so the second wins and "doom"
// remains. Whole components are compared, so /mnt/cd is not under /mnt/c.
QString DriveFileSystem::ToDrivePath(const fs::path& hostPath) const {
    const fs::path target = hostPath.lexically_normal();
    const MappedDrive* best = nullptr;
    std::size_t bestLength = 0;
    QStringList bestComponents;
    for (const MappedDrive& drive : map_.drives()) {
        std::error_code ec;
        const fs::path root = fs::canonical(drive.root, ec);
        // A not-ready drive's old place is no longer its disk.
        if (ec || !drive.notReady.isEmpty()) {
            continue;
        }
        auto r = root.begin();
        auto t = target.begin();
        std::size_t length = 0;
        for (; r != root.end() && t != target.end() && *r == *t; ++r, ++t) {
            ++length;
        }
        // A root "/" iterates as one empty-named component after "/": skip it.
        while (r != root.end() && r->empty()) {
            ++r;
        }
        // Root components left over mean that the path lies outside this drive. On equal length
        // the earlier drive in the map stays.
        if (r != root.end() || (best && length <= bestLength)) {
            continue;
        }
        best = &drive;
        bestLength = length;
        bestComponents.clear();
        for (; t != target.end(); ++t) {
            // A path ending in "/" iterates with an empty last component, which would otherwise
            // add a stray "\".
            if (!t->empty()) {
                bestComponents.append(TextFromHostName(t->native()));
            }
        }
    }
    if (!best) {
        return {};
    }
    return best->driveText() + u'\\' + bestComponents.join(u'\\');
}

QString DriveFileSystem::ImageDescription(char letter) const {
    const MappedDrive* drive = map_.find(letter);
    // An empty slot is a drive that is not ready, which has no object to ask for a label.
    if (!drive || !drives_[std::size_t(drive->letter - 'a')]) {
        return {};
    }
    const QString file = TextFromHostName(drive->root.filename().native());
    QString label;
    try {
        label = drives_[std::size_t(drive->letter - 'a')]->label();
    } catch (const PlatformError&) {
        // The list shows every drive all the same; the next action on this
        // one says what is wrong with it.
    }
    return label.isEmpty() ? file : file + QStringLiteral(", ") + label;
}
