/*
 * Walks a folder with readdir and tells what kind of thing an entry is. The scan hands on the type
 * byte that readdir supplies, so that telling the kind seldom needs a stat of its own.
 */
#include "directory_scan.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

int ScanDirectory(const std::filesystem::path& dir,
                  const std::function<void(const DirectoryEntry&)>& visit) {
    DIR* handle = ::opendir(dir.c_str());
    if (!handle) {
        return errno;
    }
    DirectoryEntry entry;
    for (;;) {
        // A null from readdir means either the end or a failure; errno, cleared before the call,
        // tells which.
        errno = 0;
        const dirent* d = ::readdir(handle);
        if (!d) {
            break;
        }
        if (d->d_name[0] == '.' &&
            (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) {
            continue;
        }
        // One object serves the whole scan, so a visitor must copy what it keeps.
        entry.name.assign(d->d_name);
        entry.type = d->d_type;
        visit(entry);
    }
    // Taken before closedir, which may change errno.
    const int error = errno;
    ::closedir(handle);
    return error;
}

EntryKind KindOf(const std::filesystem::path& dir, const DirectoryEntry& entry) {
    switch (entry.type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::RegularFile;
    case DT_LNK:
    case DT_UNKNOWN:
        break;
    default:
        return EntryKind::Other;
    }
    struct stat st;
    if (::stat((dir / entry.name).c_str(), &st) != 0) {
        // A link to nothing ends here too, as stat follows links.
        return EntryKind::Other;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::Directory;
    }
    return S_ISREG(st.st_mode) ? EntryKind::RegularFile : EntryKind::Other;
}
