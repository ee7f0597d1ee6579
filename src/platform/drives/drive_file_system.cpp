#include "drive_file_system.h"

#include "directory_scan.h"
#include "name_compare.h"
#include "platform_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool IsSeparator(QChar c) {
    return c == u'\\' || c == u'/';
}

char AsciiLower(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z') {
        return static_cast<char>(u - u'A' + 'a');
    }
    if (u >= u'a' && u <= u'z') {
        return static_cast<char>(u);
    }
    return 0;
}

// The stored spelling of `name` in `dir`: the exact name when it is there,
// else the first in sorted order of the names that differ only in letter
// case, or "".
QString StoredSpelling(const fs::path& dir, const QString& name) {
    const std::string wanted = name.toStdString();
    struct stat st;
    if (::lstat((dir / wanted).c_str(), &st) == 0) {
        return name;
    }
    std::string best;
    ScanDirectory(dir, [&](const DirectoryEntry& entry) {
        if (EqualWithoutCase(entry.name, wanted) && (best.empty() || entry.name < best)) {
            best = entry.name;
        }
    });
    return QString::fromStdString(best);
}

} // namespace

fs::path ResolvedPath::host() const {
    fs::path p = root;
    for (const QString& c : components) {
        p /= c.toStdString();
    }
    return p;
}

QString ResolvedPath::drivePath() const {
    return QString(QChar(letter)) + QStringLiteral(":\\") + components.join(u'\\');
}

ResolvedPath ResolvedPath::parent() const {
    ResolvedPath up = *this;
    if (!up.components.isEmpty()) {
        up.components.removeLast();
        up.existing = std::min(up.existing, up.components.size());
    }
    return up;
}

DriveFileSystem::DriveFileSystem(DriveMap map, const fs::path& workingDirectory)
    : map_(std::move(map)) {
    // The drives' roots are compared with links followed; so is this.
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(workingDirectory, ec);
    currentDirectory_ = ToDrivePath(ec ? workingDirectory : canonical);
}

const MappedDrive& DriveFileSystem::DriveOrError(char letter) const {
    if (const MappedDrive* drive = map_.find(letter)) {
        return *drive;
    }
    const QString drive = QString(QChar(letter)) + u':';
    const QString link = QString::fromStdString((map_.folder() / (drive.toStdString())).string());
    throw PlatformError(ENODEV, QStringLiteral("Drive %1 is not mapped. To map it, make a link to "
                                               "its folder: ln -s /path/to/the/disk '%2'")
                                    .arg(drive, link));
}

void DriveFileSystem::CheckDriveRoot(const MappedDrive& drive) const {
    struct stat st;
    int number = 0;
    if (::stat(drive.root.c_str(), &st) != 0) {
        number = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        number = ENOTDIR;
    }
    if (number != 0) {
        throw PlatformError(number,
                            QStringLiteral("Drive %1 cannot be opened: it is mapped to \"%2\", "
                                           "which is not an existing directory.")
                                .arg(drive.driveText(), QString::fromStdString(drive.target)));
    }
}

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
    if (path.size() >= 2 && path[1] == u':' && AsciiLower(path[0]) != 0) {
        letter = AsciiLower(path[0]);
        rest = rest.mid(2);
    }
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
    const MappedDrive& drive = DriveOrError(letter);
    resolved.letter = letter;
    resolved.root = drive.root;
    if (!rooted && onCurrentDrive) {
        // "c:\a\b" -> ["a", "b"]; the root "c:\" has no components.
        resolved.components = currentDirectory_.mid(3).split(u'\\', Qt::SkipEmptyParts);
    }
    qsizetype start = 0;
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
            if (!resolved.components.isEmpty()) {
                resolved.components.removeLast();
            }
            continue;
        }
        resolved.components.append(part.toString());
    }
    return resolved;
}

ResolvedPath DriveFileSystem::Resolve(const QString& path) const {
    ResolvedPath resolved = Parse(path);
    const MappedDrive& drive = *map_.find(resolved.letter);
    // A path that exists as spelled needs one call; whether the drive's root
    // is there is only asked when nothing below it is found.
    struct stat st;
    if (!resolved.components.isEmpty() && ::lstat(resolved.host().c_str(), &st) == 0) {
        resolved.existing = resolved.components.size();
        return resolved;
    }
    fs::path dir = resolved.root;
    for (QString& component : resolved.components) {
        const QString stored = StoredSpelling(dir, component);
        if (stored.isEmpty()) {
            if (resolved.existing == 0) {
                CheckDriveRoot(drive);
            }
            break;
        }
        component = stored;
        dir /= stored.toStdString();
        ++resolved.existing;
    }
    if (resolved.components.isEmpty()) {
        CheckDriveRoot(drive);
    }
    return resolved;
}

ResolvedPath DriveFileSystem::ResolveDirectory(const QString& path) const {
    ResolvedPath dir = Resolve(path);
    if (!dir.exists() || !std::filesystem::is_directory(dir.host())) {
        throw PlatformError(dir.exists() ? ENOTDIR : ENOENT,
                            QStringLiteral("The directory %1 does not exist.")
                                .arg(PathForMessage(dir.drivePath())));
    }
    return dir;
}

QString DriveFileSystem::ToDrivePath(const fs::path& hostPath) const {
    const fs::path target = hostPath.lexically_normal();
    const MappedDrive* best = nullptr;
    std::size_t bestLength = 0;
    QStringList bestComponents;
    for (const MappedDrive& drive : map_.drives()) {
        std::error_code ec;
        const fs::path root = fs::canonical(drive.root, ec);
        if (ec) {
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
        if (r != root.end() || (best && length <= bestLength)) {
            continue;
        }
        best = &drive;
        bestLength = length;
        bestComponents.clear();
        for (; t != target.end(); ++t) {
            if (!t->empty()) {
                bestComponents.append(QString::fromStdString(t->string()));
            }
        }
    }
    if (!best) {
        return {};
    }
    return best->driveText() + u'\\' + bestComponents.join(u'\\');
}
