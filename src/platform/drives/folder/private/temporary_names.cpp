#include "temporary_names.h"

#include "host/directory_scan.h"
#include "host/file_descriptor.h"
#include "host/same_file.h"

#include <QRandomGenerator>
#include <QString>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr std::string_view kMark = ".korvane-";

std::string RandomTail() {
    return QString::number(QRandomGenerator::global()->generate64(), 36).toStdString();
}

} // namespace

std::string TemporaryNameFor(const std::string& destinationName) {
    return "." + destinationName + std::string(kMark) + RandomTail();
}

std::string KeptNameFor(const std::string& destinationName) {
    return "." + destinationName + std::string(kMark) + "kept-" + RandomTail();
}

bool IsTemporaryName(std::string_view name) {
    const std::size_t mark = name.rfind(kMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string_view::npos || mark < 2) {
        return false;
    }
    const std::string_view tail = name.substr(mark + kMark.size());
    if (tail.empty() || tail.size() > 13) {
        return false;
    }
    for (char c : tail) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

void RemoveStaleTemporaries(int folderFd) {
    std::vector<std::string> candidates;
    // A folder that cannot be read to its end keeps what was not seen; the
    // copy that follows does not depend on it.
    [[maybe_unused]] const int unread =
        ScanDirectory(folderFd, [&](std::string_view name, unsigned char) {
            if (IsTemporaryName(name)) {
                candidates.emplace_back(name);
            }
        });
    bool removed = false;
    for (const std::string& name : candidates) {
        FileDescriptor file(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A copy that is still running holds its file locked; one that
        // cannot be locked at all is left alone too.
        if (!file.valid() || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        struct stat locked;
        struct stat there;
        if (::fstat(file.get(), &locked) == 0 &&
            ::fstatat(folderFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(locked, there) && S_ISREG(there.st_mode) &&
            ::unlinkat(folderFd, name.c_str(), 0) == 0) {
            removed = true;
        }
    }
    if (removed) {
        RetryOnInterrupt([&] { return ::fsync(folderFd); });
    }
}
