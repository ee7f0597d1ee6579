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
            // Hidden by its name, whatever it is; resolved all the same, for
            // the errors of a path through a link off the drive.
            [[maybe_unused]] const ResolvedPath resolved = Resolve(path);
            return {};
        }
        // The resolution finds the stored spelling, and what it names.
        const Resolution file = ResolveWithKind(path);
        if (file.kind != EntryKind::RegularFile) {
            return {};
        }
        return file.path.components.last();
    }
    const Resolution folder = ResolveWithKind(cut == 0 ? QStringLiteral(".") : path.left(cut));
    if (folder.kind != EntryKind::Directory) {
        return {};
    }
    const ResolvedPath& dir = folder.path;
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
