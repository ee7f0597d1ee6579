// Replacing a file on a folder drive. The bytes go to a temporary file in
// the destination's folder, which is flushed and then takes the
// destination's place in one rename, so a reader (and the old machine at its
// next boot) sees the old file or the new one, never a mix. Every step works
// through descriptors held from the first look to the last, and what is
// swapped out is checked to be the file that was inspected. See
// docs/design.md for the order of the steps and what each failure leaves.

#include "replacement.h"
#include "beneath.h"
#include "host/directory_scan.h"
#include "host/same_file.h"
#include "names/host_name.h"
#include "open_errors.h"
#include "platform_error.h"
#include "temporary_names.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// A temporary name in the folder that is removed again unless released.
class TemporaryName {
  public:
    TemporaryName(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!name_.empty()) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
    }
    const std::string& name() const { return name_; }
    void release() { name_.clear(); }

  private:
    int folder_;
    std::string name_;
};

// The copy's new bytes, flushed, under a temporary name, and locked for as
// long as this lives, so that no other copy takes it for a stale one.
struct Temporary {
    FileDescriptor lock;
    std::unique_ptr<TemporaryName> name;
};

class Replacement {
  public:
    Replacement(const ResolvedPath& to, const QString& shownSource)
        : shownTo_(to.drivePath()), shownFolder_(to.parent().drivePath()),
          shownSource_(shownSource) {}

    void run(int root, const ResolvedPath& to, const OpenedFile& source,
             const std::function<void(int)>& vetFolder) {
        if (to.components.isEmpty()) {
            failPlain(EISDIR,
                      QStringLiteral("%1 is a directory, not a file.").arg(shown(shownTo_)));
        }
        if (!to.parentExists()) {
            failMissingFolder();
        }
        openFolder(root, to);
        inspect(root, to);
        vetFolder(folder_.get()); // the folder the file is in, a link on the way followed
        if (replacing_ && SameFile(target_, source.stat)) {
            return; // a file copied onto itself already holds its own bytes
        }
        if (replacing_) {
            checkWritable();
        }
        checkFolder();
        RemoveStaleTemporaries(folder_.get());
        Temporary temporary = write(source, true);
        commit(temporary);
    }

  private:
    static QString shown(const QString& path) { return PathForMessage(path); }

    [[noreturn]] void fail(int number) const {
        throw SystemError(number, QStringLiteral("Cannot write"), shownTo_);
    }
    [[noreturn]] void failPlain(int number, const QString& description) const {
        throw PlatformError(number, description);
    }
    [[noreturn]] void failMissingFolder() const {
        failPlain(ENOENT, QStringLiteral("Cannot write %1: the directory %2 does not exist.")
                              .arg(shown(shownTo_), shown(shownFolder_)));
    }
    [[noreturn]] void failChanged() const {
        failPlain(EBUSY, QStringLiteral("Cannot write %1: another program changed it while "
                                        "Korvane was copying, so nothing was replaced.")
                             .arg(shown(shownTo_)));
    }

    void openFolder(int root, const ResolvedPath& to) {
        folder_.reset(OpenBeneath(root, to.parent().relative(), O_RDONLY | O_DIRECTORY));
        if (!folder_.valid()) {
            if (errno == ENOTDIR || errno == ENOENT) {
                failMissingFolder();
            }
            FailToOpenOnDrive(errno, QStringLiteral("Cannot write into"), shownFolder_);
        }
        name_ = HostNameFromText(to.components.last());
    }

    // What the destination is now. A link on the drive is written through,
    // as a plain copy would: the file it leads to is replaced, the link stays.
    void inspect(int root, const ResolvedPath& to) {
        if (::fstatat(folder_.get(), name_.c_str(), &target_, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail(errno);
            }
            return;
        }
        if (S_ISLNK(target_.st_mode)) {
            Located located = LocateBeneath(root, to.relative());
            folder_ = std::move(located.folder);
            name_ = std::move(located.name);
            if (!folder_.valid()) {
                FailToOpenOnDrive(errno, QStringLiteral("Cannot write"), shownTo_);
            }
            if (::fstatat(folder_.get(), name_.c_str(), &target_, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) {
                    fail(errno);
                }
                return;
            }
            if (S_ISLNK(target_.st_mode)) {
                failChanged();
            }
        }
        if (S_ISDIR(target_.st_mode)) {
            failPlain(EISDIR,
                      QStringLiteral("%1 is a directory, not a file.").arg(shown(shownTo_)));
        }
        if (!S_ISREG(target_.st_mode)) {
            failPlain(EINVAL, QStringLiteral("%1 is not an ordinary file.").arg(shown(shownTo_)));
        }
        replacing_ = true;
    }

    // A plain copy would have to open the file for writing: refuse where that
    // fails, though renaming over it might be allowed. Mode and owner are
    // taken from the file opened here.
    void checkWritable() {
        // Held open to the end, so that its inode number cannot be given to
        // a file made meanwhile: the checks below compare with it.
        inspected_.reset(RetryOnInterrupt([&] {
            return ::openat(folder_.get(), name_.c_str(),
                            O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }));
        struct stat opened;
        if (!inspected_.valid() || ::fstat(inspected_.get(), &opened) != 0) {
            fail(errno);
        }
        if (!SameFile(opened, target_)) {
            failChanged();
        }
        target_ = opened;
    }

    // The file is replaced in one step, which needs a new file beside it:
    // a folder that may not be written cannot take one, and in a sticky
    // folder only the file's owner may rename over it.
    void checkFolder() const {
        const QString why = QStringLiteral("Cannot write %1: %2. Korvane replaces a file in one "
                                           "step, which needs a new file beside it in that "
                                           "directory, so that a failure never leaves it half "
                                           "written.");
        if (::faccessat(folder_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
            failPlain(EACCES,
                      why.arg(shown(shownTo_), QStringLiteral("the directory %1 may not be written")
                                                   .arg(shown(shownFolder_))));
        }
        struct stat folder;
        const uid_t me = ::geteuid();
        if (replacing_ && me != 0 && ::fstat(folder_.get(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && folder.st_uid != me && target_.st_uid != me) {
            failPlain(EPERM,
                      why.arg(shown(shownTo_),
                              QStringLiteral("the directory %1 is sticky and the file belongs to "
                                             "another user, so only that user may replace it")
                                  .arg(shown(shownFolder_))));
        }
    }

    // The new bytes, flushed, under a temporary name. An unnamed file first
    // (O_TMPFILE), named only once it is whole, where the file system can.
    Temporary write(const OpenedFile& source, bool unnamed) {
        const mode_t mode = replacing_ ? (target_.st_mode & 07777) : 0666;
        Temporary temporary;
        FileDescriptor out;
        if (unnamed) {
            out.reset(RetryOnInterrupt([&] {
                return ::openat(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            }));
            if (!out.valid() && !Unsupported(errno) && errno != EISDIR) {
                fail(errno);
            }
            if (!out.valid()) {
                return write(source, false);
            }
            ::flock(out.get(), LOCK_EX);
        } else {
            out = createNamed(mode, temporary);
        }
        if (replacing_) {
            // The umask must not narrow a kept mode; a file system without
            // modes (FAT through FUSE) has none to keep.
            if (RetryOnInterrupt([&] { return ::fchmod(out.get(), mode); }) != 0 &&
                errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) {
                fail(errno);
            }
            if (::geteuid() == 0) {
                [[maybe_unused]] int ignored = ::fchown(out.get(), target_.st_uid, target_.st_gid);
            }
        }
        // Exactly the length the source had when it was opened; one that
        // another program changes meanwhile raises, and the temporary goes.
        CopyOpenedFile(source, out.get(), shownSource_, shownTo_);
        if (RetryOnInterrupt([&] { return ::fsync(out.get()); }) != 0) {
            fail(errno);
        }
        if (unnamed && !linkIn(out.get(), temporary)) {
            return write(source, false); // no links here: write a named file instead
        }
        // The lock goes with the open file, not the descriptor: a second
        // descriptor keeps it while the first is closed and its error read.
        temporary.lock.reset(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0));
        if (!temporary.lock.valid()) {
            fail(errno);
        }
        if (const int error = out.close(); error != 0) {
            fail(error);
        }
        return temporary;
    }

    FileDescriptor createNamed(mode_t mode, Temporary& temporary) const {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TemporaryNameFor(name_);
            FileDescriptor out(RetryOnInterrupt([&] {
                return ::openat(folder_.get(), name.c_str(),
                                O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
            }));
            if (!out.valid()) {
                if (errno == EEXIST) {
                    continue;
                }
                fail(errno);
            }
            temporary.name = std::make_unique<TemporaryName>(folder_.get(), name);
            ::flock(out.get(), LOCK_EX);
            // Another copy's clean-up may have taken the name before the lock
            // was on it: then it is gone, and a new one is made.
            struct stat mine;
            struct stat there;
            if (::fstat(out.get(), &mine) == 0 &&
                ::fstatat(folder_.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                SameFile(mine, there)) {
                return out;
            }
            temporary.name->release();
        }
        fail(EEXIST);
    }

    // Gives the unnamed file a temporary name; false where the file system
    // has no links.
    bool linkIn(int file, Temporary& temporary) const {
        const std::string procPath = "/proc/self/fd/" + std::to_string(file);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TemporaryNameFor(name_);
            if (RetryOnInterrupt([&] {
                    return ::linkat(AT_FDCWD, procPath.c_str(), folder_.get(), name.c_str(),
                                    AT_SYMLINK_FOLLOW);
                }) == 0) {
                temporary.name = std::make_unique<TemporaryName>(folder_.get(), std::move(name));
                return true;
            }
            if (errno == EXDEV || errno == EPERM || Unsupported(errno)) {
                return false;
            }
            if (errno != EEXIST) {
                fail(errno);
            }
        }
        fail(EEXIST);
    }

    bool isInspectedFile(const char* name) const {
        struct stat now;
        return ::fstatat(folder_.get(), name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(now.st_mode) && SameFile(now, target_);
    }

    bool exchange(const char* a, const char* b) const {
        return RetryOnInterrupt([&] {
                   return ::renameat2(folder_.get(), a, folder_.get(), b, RENAME_EXCHANGE);
               }) == 0;
    }

    bool flushFolder() const {
        return RetryOnInterrupt([&] { return ::fsync(folder_.get()); }) == 0;
    }

    void commit(Temporary& temporary) const {
        const char* temp = temporary.name->name().c_str();
        const char* final = name_.c_str();
        if (replacing_) {
            if (exchange(temp, final)) {
                commitExchanged(temporary);
                return;
            }
            if (!Unsupported(errno)) {
                fail(errno);
            }
            // No exchange here (FAT): the destination is checked just before
            // the plain rename over it, and a failing flush cannot be undone.
            if (!isInspectedFile(final)) {
                failChanged();
            }
            if (RetryOnInterrupt(
                    [&] { return ::renameat(folder_.get(), temp, folder_.get(), final); }) != 0) {
                fail(errno);
            }
            temporary.name->release();
            if (!flushFolder()) {
                throw SystemError(errno,
                                  QStringLiteral("The copy was made, but could not be flushed to "
                                                 "disk; it may be lost at a power cut:"),
                                  shownTo_);
            }
            return;
        }
        int renamed = RetryOnInterrupt([&] {
            return ::renameat2(folder_.get(), temp, folder_.get(), final, RENAME_NOREPLACE);
        });
        if (renamed != 0 && Unsupported(errno)) {
            struct stat st;
            if (::fstatat(folder_.get(), final, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                failChanged();
            }
            renamed = RetryOnInterrupt(
                [&] { return ::renameat(folder_.get(), temp, folder_.get(), final); });
        }
        if (renamed != 0) {
            if (errno == EEXIST) {
                failChanged();
            }
            fail(errno);
        }
        temporary.name->release();
        if (!flushFolder()) {
            const int error = errno;
            ::unlinkat(folder_.get(), final, 0);
            fail(error);
        }
    }

    // The temporary name now holds what was at the destination. It must be
    // the file inspected, and it is dropped only once the folder is flushed:
    // until then it is the only copy of the old bytes.
    void commitExchanged(Temporary& temporary) const {
        const std::string temp = temporary.name->name();
        const char* final = name_.c_str();
        if (!isInspectedFile(temp.c_str())) {
            if (exchange(temp.c_str(), final)) {
                failChanged(); // the new bytes are back under the temporary name, removed
            }
            temporary.name->release();
            failPlain(EBUSY, QStringLiteral("Cannot write %1: another program changed it while "
                                            "Korvane was copying; what it had put there is now "
                                            "%2.")
                                 .arg(shown(shownTo_), shown(shownFolderEntry(temp))));
        }
        if (flushFolder()) {
            // The old bytes are dropped, and their removal flushed, so that
            // they do not come back as a stray file after a power cut.
            if (::unlinkat(folder_.get(), temp.c_str(), 0) == 0) {
                temporary.name->release();
                flushFolder();
            }
            return;
        }
        const int error = errno;
        if (exchange(temp.c_str(), final)) {
            fail(error); // the destination has its old bytes again; the copy is removed
        }
        // Neither flushed nor put back: the old bytes are kept, never deleted.
        temporary.name->release();
        std::string kept = KeptNameFor(name_);
        if (::renameat(folder_.get(), temp.c_str(), folder_.get(), kept.c_str()) != 0) {
            kept = temp;
        }
        throw PlatformError(error, QStringLiteral("Cannot write %1: %2. The new copy is in place "
                                                  "but may be lost at a power cut, and the old "
                                                  "file could not be put back: its bytes are "
                                                  "kept in %3.")
                                       .arg(shown(shownTo_), WrittenReasonOf(error),
                                            shown(shownFolderEntry(kept))));
    }

    QString shownFolderEntry(const std::string& name) const {
        return shownFolder_ + (shownFolder_.endsWith(u'\\') ? QString() : QStringLiteral("\\")) +
               TextFromHostName(name);
    }

    QString shownTo_;
    QString shownFolder_;
    QString shownSource_;
    FileDescriptor folder_;
    std::string name_; // the destination's name in folder_, host bytes
    bool replacing_ = false;
    struct stat target_ = {}; // the file that is replaced, as inspected
    FileDescriptor inspected_;
};

} // namespace

void ReplaceBeneath(int rootFd, const ResolvedPath& destination, const OpenedFile& source,
                    const QString& shownSource, const std::function<void(int)>& vetFolder) {
    Replacement(destination, shownSource).run(rootFd, destination, source, vetFolder);
}
