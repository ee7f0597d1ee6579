#include "drive_file_system.h"

#include "names/file_pattern.h"
#include "names/host_name.h"
#include "names/name_compare.h"

#include <string>
#include <vector>

QString DriveFileSystem::LookUpName(const QString& path) const {
    qsizetype cut = path.size();
    while (cut > 0 && path[cut - 1] != u'\\' && path[cut - 1] != u'/' &&
           !(cut == 2 && path[1] == u':')) {
        --cut;
    }
    const QString name = path.mid(cut);
    if (name.isEmpty() || name == u"." || name == u"..") {
        return {};
    }
    if (!FilePattern::HasWildcard(name)) {
        if (HostNameFromText(name).front() == '.') {
            // Hidden by its name (its bytes: "%2E" is a dot too), whatever it
            // is; resolved all the same, for the errors of a path through a
            // link off the drive.
            Resolve(path);
            return {};
        }
        // The resolution finds the stored spelling, and what it names.
        EntryKind kind;
        const ResolvedPath file = ResolveWithKind(path, kind);
        if (kind != EntryKind::RegularFile) {
            return {};
        }
        return file.components.last();
    }
    EntryKind kind;
    const ResolvedPath dir = ResolveWithKind(cut == 0 ? QStringLiteral(".") : path.left(cut), kind);
    if (kind != EntryKind::Directory) {
        return {};
    }
    const FilePattern pattern = FilePattern::Single(name);
    std::vector<std::string> candidates =
        DriveOf(dir).listNames(dir, EntryKind::RegularFile,
                               [&](std::string_view entry) { return pattern.matches(entry); });
    if (candidates.empty()) {
        return {};
    }
    SortWithoutCase(candidates);
    return TextFromHostName(candidates.front());
}
