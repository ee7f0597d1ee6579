#include "drive_file_system.h"

#include "directory_scan.h"
#include "file_pattern.h"
#include "name_compare.h"
#include "platform_error.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

bool IsOrdinaryFile(const std::filesystem::path& dir, const std::string& name) {
    struct stat st;
    return name[0] != '.' && ::stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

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
    const std::string wanted = name.toStdString();
    const bool wildcard = FilePattern::HasWildcard(name);
    if (!wildcard) {
        // Stored exactly as asked: one call.
        const ResolvedPath asGiven = Parse(path);
        if (IsOrdinaryFile(asGiven.host().parent_path(), wanted)) {
            return name;
        }
    }
    const ResolvedPath dir = Resolve(cut == 0 ? QStringLiteral(".") : path.left(cut));
    if (!dir.exists()) {
        return {};
    }
    const std::filesystem::path hostDir = dir.host();
    const FilePattern pattern = FilePattern::Single(name);
    std::vector<std::string> candidates;
    const int error = ScanDirectory(hostDir, [&](const DirectoryEntry& entry) {
        if (wildcard ? pattern.matches(std::string_view(entry.name))
                     : EqualWithoutCase(entry.name, wanted)) {
            candidates.push_back(entry.name);
        }
    });
    if (error == ENOTDIR || error == ENOENT) {
        return {};
    }
    if (error != 0) {
        throw SystemError(error, QStringLiteral("Cannot look into the directory"), dir.drivePath());
    }
    SortWithoutCase(candidates);
    for (const std::string& candidate : candidates) {
        if (IsOrdinaryFile(hostDir, candidate)) {
            return QString::fromStdString(candidate);
        }
    }
    return {};
}
