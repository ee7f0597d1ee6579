/*
 * Finds the stored name of an ordinary file from a path whose last part may hold wildcards or
 * differ in letter case. The path is cut into folder and name, the exact spelling is tried first,
 * and otherwise the folder is scanned and the first fitting file in sorted order wins. An empty
 * result means that nothing was found.
 */
#include "drive_file_system.h"

#include "directory_listing.h"
#include "directory_scan.h"
#include "file_pattern.h"
#include "platform_error.h"

#include <sys/stat.h>

namespace {

bool IsOrdinaryFile(const std::filesystem::path& dir, const QString& name) {
    struct stat st;
    return !IsHiddenName(name) && ::stat((dir / name.toStdString()).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

} // namespace

QString DriveFileSystem::LookUpName(const QString& path) const {
    qsizetype cut = path.size();
    // Stops after a separator or a leading drive colon, so "c:logo.sys" gives "c:" and "logo.sys".
    while (cut > 0 && path[cut - 1] != u'\\' && path[cut - 1] != u'/' &&
           !(cut == 2 && path[1] == u':')) {
        --cut;
    }
    const QString name = path.mid(cut);
    if (name.isEmpty() || name == u"." || name == u"..") {
        return {};
    }
    const QString dirText = cut == 0 ? QStringLiteral(".") : path.left(cut);
    const ResolvedPath dir = Resolve(dirText);
    if (!dir.exists()) {
        return {};
    }
    const std::filesystem::path hostDir = dir.host();
    if (!FilePattern::HasWildcard(name) && IsOrdinaryFile(hostDir, name)) {
        return name;
    }
    const FilePattern pattern = FilePattern::Single(name);
    QStringList candidates;
    const int error = ScanDirectory(hostDir, [&](const DirectoryEntry& entry) {
        const QString stored = QString::fromStdString(entry.name);
        if (pattern.matches(stored)) {
            candidates.append(stored);
        }
    });
    // The folder may vanish between Resolve and the scan; that counts as not found, while other
    // failures are thrown.
    if (error == ENOTDIR || error == ENOENT) {
        return {};
    }
    if (error != 0) {
        throw SystemError(error, QStringLiteral("Cannot look into the directory"), dir.drivePath());
    }
    // Sorting keeps the answer independent of the order in which the host lists the folder.
    SortNamesWithoutCase(candidates);
    for (const QString& candidate : candidates) {
        if (IsOrdinaryFile(hostDir, candidate)) {
            return candidate;
        }
    }
    return {};
}
