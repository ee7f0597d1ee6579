#include "drive_file_system.h"

#include "platform_error.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

// The copy goes to a temporary file in the destination's directory, is
// flushed, and takes the destination's place in one rename, so a reader (and
// the old machine at its next boot) sees the old file or the new one, never
// a mix. The temporary file is unnamed (O_TMPFILE) where the file system
// allows it, so that a crash while the bytes are written leaves nothing
// behind. An existing destination is swapped with the copy (RENAME_EXCHANGE)
// and its old bytes are dropped only once the directory is flushed, so that
// even a failing flush leaves the destination as it was.

namespace {

template <typename Call> auto RetryOnInterrupt(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) {
            return result;
        }
    }
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(-1); }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and returns the error that close may give (NFS, quotas).
    // On Linux the descriptor is gone even after EINTR, which loses nothing.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }

  private:
    int fd_;
};

// A hidden name in the destination's directory that is removed again unless
// released.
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
                kernelCopy = false; // this pair of files cannot: read and write instead
                continue;
            }
            return errno;
        }
        const ssize_t got = RetryOnInterrupt([&] { return ::read(from, buffer, sizeof buffer); });
        if (got <= 0) {
            return got == 0 ? 0 : errno;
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

// What the copy replaces, if anything.
struct Destination {
    fs::path target; // the file whose place the copy takes
    bool exists = false;
    struct stat stat = {};
};

class Copy {
  public:
    Copy(const ResolvedPath& from, const ResolvedPath& to)
        : shownFrom_(from.drivePath()), shownTo_(to.drivePath()) {}

    [[noreturn]] void fail(int number) const {
        throw SystemError(number, QStringLiteral("Cannot write"), shownTo_);
    }
    [[noreturn]] void failPlain(int number, const QString& what, const QString& path) const {
        throw PlatformError(number, what.arg(PathForMessage(path)));
    }
    // Source and destination alike must be regular files.
    void refuseUnlessRegular(mode_t mode, const QString& path) const {
        if (S_ISDIR(mode)) {
            failPlain(EISDIR, QStringLiteral("%1 is a directory, not a file."), path);
        }
        if (!S_ISREG(mode)) {
            failPlain(EINVAL, QStringLiteral("%1 is not an ordinary file."), path);
        }
    }

    FileDescriptor openSource(const ResolvedPath& from, struct stat& st) const {
        if (!from.exists()) {
            failPlain(ENOENT, QStringLiteral("The file %1 does not exist."), shownFrom_);
        }
        // Not blocking: a FIFO named as the source must not hang the window.
        FileDescriptor in(RetryOnInterrupt(
            [&] { return ::open(from.host().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
        if (in.get() < 0 || ::fstat(in.get(), &st) != 0) {
            throw SystemError(errno, QStringLiteral("Cannot read"), shownFrom_);
        }
        refuseUnlessRegular(st.st_mode, shownFrom_);
        ::fcntl(in.get(), F_SETFL, 0);
        return in;
    }

    Destination inspectDestination(const ResolvedPath& to) const {
        if (to.components.isEmpty()) {
            failPlain(EISDIR, QStringLiteral("%1 is a directory, not a file."), shownTo_);
        }
        if (!to.parentExists()) {
            throw PlatformError(ENOENT, QStringLiteral("Cannot write %1: the directory %2 does "
                                                       "not exist.")
                                            .arg(PathForMessage(shownTo_),
                                                 PathForMessage(to.parent().drivePath())));
        }
        Destination d;
        d.target = to.host();
        if (!to.exists() || ::stat(d.target.c_str(), &d.stat) != 0) {
            return d;
        }
        refuseUnlessRegular(d.stat.st_mode, shownTo_);
        d.exists = true;
        // A link is written through, as a plain copy would: replace its target.
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(d.target, ec))) {
            d.target = fs::canonical(d.target, ec);
            if (ec) {
                fail(ec.value());
            }
        }
        return d;
    }

    // A plain copy would have to open the file for writing: refuse where that
    // fails, though renaming over it might be allowed.
    void checkWritable(const Destination& d) const {
        FileDescriptor probe(RetryOnInterrupt(
            [&] { return ::open(d.target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK); }));
        if (probe.get() < 0) {
            fail(errno);
        }
    }

    void run(int source, const Destination& d) {
        const std::string finalName = d.target.filename().string();
        FileDescriptor dir(RetryOnInterrupt([&] {
            return ::open(d.target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }));
        if (dir.get() < 0) {
            fail(errno);
        }
        const mode_t mode = d.exists ? (d.stat.st_mode & 07777) : 0666;
        FileDescriptor out(RetryOnInterrupt(
            [&] { return ::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
        std::unique_ptr<TemporaryName> named;
        if (out.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            // No unnamed temporary files here: a hidden named one from the start.
            for (int attempt = 0; attempt < 100 && !named; ++attempt) {
                std::string name = TemporaryNameFor(finalName);
                out.reset(RetryOnInterrupt([&] {
                    return ::openat(dir.get(), name.c_str(),
                                    O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
                }));
                if (out.get() >= 0) {
                    named = std::make_unique<TemporaryName>(dir.get(), std::move(name));
                } else if (errno != EEXIST) {
                    break;
                }
            }
        }
        if (out.get() < 0) {
            fail(errno);
        }
        if (d.exists) {
            ::fchmod(out.get(), mode); // the umask must not narrow a kept mode
            if (::geteuid() == 0) {
                [[maybe_unused]] int ignored = ::fchown(out.get(), d.stat.st_uid, d.stat.st_gid);
            }
        }
        if (const int error = CopyBytes(source, out.get()); error != 0) {
            throw SystemError(error,
                              QStringLiteral("Cannot copy %1 to").arg(PathForMessage(shownFrom_)),
                              shownTo_);
        }
        if (RetryOnInterrupt([&] { return ::fsync(out.get()); }) != 0) {
            fail(errno);
        }
        if (!named) {
            named = linkIn(dir.get(), out.get(), finalName);
        }
        if (const int error = out.close(); error != 0) {
            fail(error);
        }
        commit(dir.get(), *named, finalName, d.exists);
    }

  private:
    // Gives the unnamed temporary file a hidden name beside the destination.
    std::unique_ptr<TemporaryName> linkIn(int dir, int file, const std::string& finalName) const {
        const std::string procPath = "/proc/self/fd/" + std::to_string(file);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = TemporaryNameFor(finalName);
            if (RetryOnInterrupt([&] {
                    return ::linkat(AT_FDCWD, procPath.c_str(), dir, name.c_str(),
                                    AT_SYMLINK_FOLLOW);
                }) == 0) {
                return std::make_unique<TemporaryName>(dir, std::move(name));
            }
            if (errno != EEXIST) {
                fail(errno);
            }
        }
        fail(EEXIST);
    }

    void commit(int dir, TemporaryName& temporary, const std::string& finalName,
                bool replacing) const {
        const char* temp = temporary.name().c_str();
        const char* final = finalName.c_str();
        bool exchanged = false;
        if (replacing) {
            exchanged = RetryOnInterrupt([&] {
                            return ::renameat2(dir, temp, dir, final, RENAME_EXCHANGE);
                        }) == 0;
            if (!exchanged && errno != EINVAL && errno != ENOSYS) {
                fail(errno);
            }
        }
        if (!exchanged &&
            RetryOnInterrupt([&] { return ::renameat(dir, temp, dir, final); }) != 0) {
            fail(errno);
        }
        if (!exchanged) {
            temporary.release(); // the name is the destination's now
        }
        if (RetryOnInterrupt([&] { return ::fsync(dir); }) == 0) {
            return; // an exchanged temporary name holds the old bytes: dropped now
        }
        const int error = errno;
        if (exchanged) {
            // Swap back: the destination has its old bytes, the copy is dropped.
            ::renameat2(dir, temp, dir, final, RENAME_EXCHANGE);
        } else if (!replacing) {
            ::unlinkat(dir, final, 0);
        } else {
            throw SystemError(error,
                              QStringLiteral("The copy was made, but could not be flushed to "
                                             "disk; it may be lost at a power cut:"),
                              shownTo_);
        }
        fail(error);
    }

    QString shownFrom_;
    QString shownTo_;
};

} // namespace

void DriveFileSystem::CopyFile(const QString& source, const QString& destination) const {
    const ResolvedPath from = Resolve(source);
    const ResolvedPath resolvedTo = Resolve(destination);
    Copy copy(from, resolvedTo);
    struct stat sourceStat;
    const FileDescriptor in = copy.openSource(from, sourceStat);
    const Destination to = copy.inspectDestination(resolvedTo);
    if (to.exists) {
        if (to.stat.st_dev == sourceStat.st_dev && to.stat.st_ino == sourceStat.st_ino) {
            return; // copying a file onto itself: it already holds its own bytes
        }
        copy.checkWritable(to);
    }
    copy.run(in.get(), to);
}
