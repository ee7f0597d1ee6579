#include "drive_file_system.h"

#include "platform_error.h"

#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The copy goes to a temporary file in the destination's directory, is
// flushed, and is renamed over the destination, so a reader (and the old
// machine at its next boot) sees the old file or the new one, never a mix.
// The temporary file is unnamed (O_TMPFILE) where the file system allows it,
// so that a crash leaves nothing behind; it gets a hidden name only for the
// moment between linking it in and renaming it over the destination.

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports the error that close may give (NFS, quotas).
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// A hidden name in the destination's directory that is removed again unless
// the copy is committed.
class TemporaryName {
  public:
    TemporaryName(int dirFd, std::string name) : dirFd_(dirFd), name_(std::move(name)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!name_.empty()) {
            ::unlinkat(dirFd_, name_.c_str(), 0);
        }
    }
    const std::string& name() const { return name_; }
    void release() { name_.clear(); }

  private:
    int dirFd_;
    std::string name_;
};

template <typename Call> auto RetryOnInterrupt(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

std::string TemporaryNameFor(const std::string& destinationName) {
    return "." + destinationName + ".korvane-" +
           QString::number(QRandomGenerator::global()->generate(), 36).toStdString();
}

// Returns 0, or the errno of the read or the write that failed.
int CopyBytes(int from, int to) {
    bool kernelCopy = true;
    char buffer[1 << 16];
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = RetryOnInterrupt(
                [&] { return ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0); });
            if (n > 0) {
                continue;
            }
            if (n == 0) {
                return 0;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EPERM) {
                kernelCopy = false; // nothing was copied yet by this call; read and write
                continue;
            }
            return errno;
        }
        const ssize_t got = RetryOnInterrupt([&] { return ::read(from, buffer, sizeof buffer); });
        if (got < 0) {
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                RetryOnInterrupt([&] { return ::write(to, buffer + done, got - done); });
            if (put < 0) {
                return errno;
            }
            done += put;
        }
    }
}

} // namespace

void DriveFileSystem::CopyFile(const QString& source, const QString& destination) const {
    const ResolvedPath from = Resolve(source);
    if (!from.exists()) {
        throw PlatformError(
            ENOENT,
            QStringLiteral("The file %1 does not exist.").arg(PathForMessage(from.drivePath())));
    }
    FileDescriptor in(RetryOnInterrupt(
        [&] { return ::open(from.host().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
    if (in.get() < 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), from.drivePath());
    }
    struct stat sourceStat;
    if (::fstat(in.get(), &sourceStat) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot read"), from.drivePath());
    }
    if (S_ISDIR(sourceStat.st_mode)) {
        throw PlatformError(
            EISDIR,
            QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(from.drivePath())));
    }
    if (!S_ISREG(sourceStat.st_mode)) {
        throw PlatformError(
            EINVAL,
            QStringLiteral("%1 is not an ordinary file.").arg(PathForMessage(from.drivePath())));
    }
    ::fcntl(in.get(), F_SETFL, 0);

    const ResolvedPath to = Resolve(destination);
    const QString shownTo = to.drivePath();
    if (to.components.isEmpty()) {
        throw PlatformError(
            EISDIR, QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(shownTo)));
    }
    if (!to.parentExists()) {
        throw PlatformError(
            ENOENT, QStringLiteral("Cannot write %1: the directory %2 does not "
                                   "exist.")
                        .arg(PathForMessage(shownTo), PathForMessage(to.parent().drivePath())));
    }
    fs::path target = to.host();
    mode_t mode = 0666;
    bool replacing = false;
    struct stat targetStat;
    if (to.exists() && ::stat(target.c_str(), &targetStat) == 0) {
        if (S_ISDIR(targetStat.st_mode)) {
            throw PlatformError(
                EISDIR,
                QStringLiteral("%1 is a directory, not a file.").arg(PathForMessage(shownTo)));
        }
        if (!S_ISREG(targetStat.st_mode)) {
            throw PlatformError(
                EINVAL, QStringLiteral("%1 is not an ordinary file.").arg(PathForMessage(shownTo)));
        }
        if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino) {
            return; // copying a file onto itself: it already holds its own bytes
        }
        // A plain copy would have to open the file for writing: refuse where
        // that fails, though renaming over it might be allowed.
        FileDescriptor probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
        if (probe.get() < 0) {
            throw SystemError(errno, QStringLiteral("Cannot write"), shownTo);
        }
        // A link is written through, as a plain copy would: replace its target.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(target, ec))) {
            target = fs::canonical(target, ec);
            if (ec) {
                throw SystemError(ec.value(), QStringLiteral("Cannot write"), shownTo);
            }
        }
        mode = targetStat.st_mode & 07777;
        replacing = true;
    }

    const std::string finalName = target.filename().string();
    FileDescriptor dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        throw SystemError(errno, QStringLiteral("Cannot write"), shownTo);
    }
    FileDescriptor out(RetryOnInterrupt(
        [&] { return ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
    std::unique_ptr<TemporaryName> named;
    if (out.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // No unnamed temporary files here: make a hidden named one.
        for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
            std::string name = TemporaryNameFor(finalName);
            const int fd = RetryOnInterrupt([&] {
                return ::openat(dir.get(), name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC,
                                mode);
            });
            if (fd >= 0) {
                out.reset(fd);
                named = std::make_unique<TemporaryName>(dir.get(), std::move(name));
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    if (out.get() < 0) {
        throw SystemError(errno, QStringLiteral("Cannot write"), shownTo);
    }
    if (replacing) {
        ::fchmod(out.get(), mode); // the umask must not narrow a kept mode
        if (::geteuid() == 0) {
            [[maybe_unused]] int ignored =
                ::fchown(out.get(), targetStat.st_uid, targetStat.st_gid);
        }
    }
    if (const int error = CopyBytes(in.get(), out.get()); error != 0) {
        throw SystemError(error,
                          QStringLiteral("Cannot copy %1 to").arg(PathForMessage(from.drivePath())),
                          shownTo);
    }
    if (RetryOnInterrupt([&] { return ::fsync(out.get()); }) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot write"), shownTo);
    }
    if (!named) {
        const std::string procPath = "/proc/self/fd/" + std::to_string(out.get());
        for (int attempt = 0; attempt < 100 && !named; ++attempt) {
            std::string name = TemporaryNameFor(finalName);
            if (::linkat(AT_FDCWD, procPath.c_str(), dir.get(), name.c_str(), AT_SYMLINK_FOLLOW) ==
                0) {
                named = std::make_unique<TemporaryName>(dir.get(), std::move(name));
            } else if (errno != EEXIST) {
                throw SystemError(errno, QStringLiteral("Cannot write"), shownTo);
            }
        }
        if (!named) {
            throw SystemError(EEXIST, QStringLiteral("Cannot write"), shownTo);
        }
    }
    if (const int error = out.close(); error != 0) {
        throw SystemError(error, QStringLiteral("Cannot write"), shownTo);
    }
    if (::renameat(dir.get(), named->name().c_str(), dir.get(), finalName.c_str()) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot write"), shownTo);
    }
    named->release();
    if (RetryOnInterrupt([&] { return ::fsync(dir.get()); }) != 0) {
        throw SystemError(errno,
                          QStringLiteral("The copy was made, but could not be flushed to "
                                         "disk; it may be lost at a power cut:"),
                          shownTo);
    }
}
