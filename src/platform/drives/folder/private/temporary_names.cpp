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

// A tail is a random 64-bit number in base 36, in lower case, zero-padded to
// the 13 digits that the largest one takes: every name a copy makes has
// exactly this form, so the clean-up can tell them from the user's own files
// that merely carry the mark (".notes.korvane-draft1").
constexpr std::size_t kTailDigits = 13;
constexpr std::string_view kLargestTail = "3w5e11264sgsf"; // 2^64 - 1

std::string RandomTail() {
    return QString::number(QRandomGenerator::global()->generate64(), 36)
        .rightJustified(kTailDigits, u'0')
        .toStdString();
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
    if (tail.size() != kTailDigits) {
        return false;
    }
    for (char c : tail) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    // Digits before letters in ASCII, so tails of one length compare as the
    // numbers they spell: one past 2^64 - 1 was never made by the generator.
    return tail <= kLargestTail;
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
