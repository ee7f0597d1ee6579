#include "drive_file_system.h"

#include "file_pattern.h"
#include "host_name.h"
#include "name_compare.h"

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
        // The resolution finds the stored spelling; what is left is whether
        // it is an ordinary file.
        const ResolvedPath file = Resolve(path);
        if (!file.exists() || file.components.isEmpty() ||
            file.components.last().startsWith(u'.') ||
            DriveOf(file).kindOf(file) != EntryKind::RegularFile) {
            return {};
        }
        return file.components.last();
    }
    const ResolvedPath dir = Resolve(cut == 0 ? QStringLiteral(".") : path.left(cut));
    if (!dir.exists() || DriveOf(dir).kindOf(dir) != EntryKind::Directory) {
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
