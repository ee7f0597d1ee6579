#include "drive_file_system.h"

#include "names/host_name.h"
#include "names/name_compare.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// "a" and "b", or "a", "b" and "c": the twins' drive paths, quoted.
QString Listed(const QStringList& paths) {
    QStringList quoted;
    for (const QString& path : paths) {
        quoted.append(PathForMessage(path));
    }
    const QString last = quoted.takeLast();
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace

void DriveFileSystem::RequireOneSpelling(const QString& path) const {
    const ResolvedPath resolved = Resolve(path);
    Drive& drive = DriveOf(resolved);
    ResolvedPath folder = resolved;
    folder.components.clear();
    folder.existing = 0;
    // Only components that exist can have twins: where a component was not
    // found, its folder holds no name that matches it in any letter case.
    for (qsizetype i = 0; i < resolved.existing; ++i) {
        const std::string reached = HostNameFromText(resolved.components[i]);
        std::vector<std::string> twins;
        bool reachedListed = false;
        drive.listEntries(folder, [&](std::string_view name, EntryKind) {
            if (EqualWithoutCase(name, reached)) {
                twins.emplace_back(name);
                reachedListed = reachedListed || name == reached;
            }
        });
        // The listing leaves out what is neither a folder nor a file (a link
        // to nothing, a FIFO) and, on a disk image, what is marked hidden;
        // the resolution may still have reached such an entry.
        if (!reachedListed) {
            twins.push_back(reached);
        }
        if (twins.size() > 1) {
            SortWithoutCase(twins);
            QStringList paths;
            for (const std::string& twin : twins) {
                ResolvedPath shown = folder;
                shown.components.append(TextFromHostName(twin));
                paths.append(shown.drivePath());
            }
            throw PlatformError(
                ENOTUNIQ,
                QStringLiteral("%1 differ only in letter case. The old system could not tell "
                               "them apart, so it is not known which one it uses. Rename or "
                               "remove %2, then try again.")
                    .arg(Listed(paths), twins.size() == 2 ? QStringLiteral("one of them")
                                                          : QStringLiteral("all but one of them")));
        }
        folder.components.append(resolved.components[i]);
        folder.existing = i + 1;
    }
}
