#include "bounded_view.h"

#include "host/file_descriptor.h"
#include "mtools_runner.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the daemon may take to mount the view, and to stop. Both take a
// few milliseconds; the bound only turns a daemon that hangs into an error.
constexpr int kMountMilliseconds = 30000;
constexpr int kStopMilliseconds = 30000;

// The descriptor at which the daemon finds the image; the further files
// follow it.
constexpr int kImageFd = 3;

// A value inside QEMU's "key=value,..." options: a comma is doubled.
QString OptionValue(const std::filesystem::path& path) {
    return TextFromHostPath(path.native()).replace(u',', QStringLiteral(",,"));
}

// Where the views' folders go: the session's runtime folder, or /tmp where
// there is none. One of another user's is not this session's: su keeps the
// variable of the user who ran it, whose folder only that user may enter.
std::string BaseFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st;
        // Only a folder that others cannot write to: in one they can, the
        // view's folder could be renamed away and another put in its place.
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
            return runtime;
        }
    }
    return "/tmp";
}

constexpr char kFolderPrefix[] = "korvane-view-";

void Unmount(const std::string& mountPoint) {
    if (const QString fusermount = FindSystemProgram("fusermount3"); !fusermount.isEmpty()) {
        QProcess::execute(
            fusermount, {QStringLiteral("-u"), QStringLiteral("-z"), TextFromHostPath(mountPoint)});
    }
}

// Removes the folders that a Korvane killed during a check left in `base`.
// Each view holds a flock on its folder for as long as it lives, so a folder
// that can be locked has no owner; one a minute old at least, so that a
// folder another Korvane has only just made, and not yet locked, is left.
void RemoveStaleFolders(const std::string& base) {
    DIR* listing = ::opendir(base.c_str());
    if (listing == nullptr) {
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strncmp(entry->d_name, kFolderPrefix, sizeof kFolderPrefix - 1) != 0) {
            continue;
        }
        const std::string folder = base + '/' + entry->d_name;
        struct stat st;
        const FileDescriptor fd(
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid() ||
            now - st.st_mtime < 60 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        struct stat view;
        if (::fstatat(fd.get(), "view", &view, AT_SYMLINK_NOFOLLOW) != 0
                ? errno == ENOTCONN
                : view.st_dev != st.st_dev) {
            Unmount(folder + "/view");
        }
        ::unlinkat(fd.get(), "view", 0);
        ::rmdir(folder.c_str());
    }
    ::closedir(listing);
}

// A fresh folder only Korvane's user can enter, locked for as long as
// `lock` stays open.
std::filesystem::path FreshFolder(const QString& shownImage, FileDescriptor* lock) {
    const std::string base = BaseFolder();
    RemoveStaleFolders(base);
    std::string folder = base + '/' + kFolderPrefix + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        throw SystemError(errno,
                          QStringLiteral("Cannot make a folder for a view of the disk image %1 in")
                              .arg(shownImage),
                          TextFromHostPath(base));
    }
    lock->reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock->valid() || ::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::rmdir(folder.c_str());
        throw SystemError(error,
                          QStringLiteral("Cannot lock the folder for a view of the disk image %1")
                              .arg(shownImage),
                          TextFromHostPath(folder));
    }
    return folder;
}

// What the daemon wrote on its error output, as the end of a sentence.
QString Said(QProcess& daemon) {
    QString said = QString::fromUtf8(daemon.readAllStandardError()).trimmed();
    if (!said.isEmpty() && !said.endsWith(u'.')) {
        said += u'.';
    }
    return said;
}

dev_t DeviceOf(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : dev_t(-1);
}

} // namespace

QString BoundedView::DescriptorInDaemon(int index) {
    return QStringLiteral("/proc/self/fd/%1").arg(kImageFd + index);
}

BoundedView::BoundedView(const std::vector<int>& files, const QStringList& blockdevs,
                         const QString& exported, bool writable, const QString& shownImage)
    : imageFd_(files.at(0)), shown_(shownImage) {
    // EIO where the daemon is at fault; the host's errno where a call here
    // failed.
    auto fail = [&](const QString& why, int number = EIO) {
        stop();
        throw PlatformError(number,
                            QStringLiteral("Cannot open a view of the disk image %1 through "
                                           "qemu-storage-daemon: %2")
                                .arg(shown_, why));
    };
    const QString program = FindSystemProgram("qemu-storage-daemon");
    if (program.isEmpty()) {
        fail(QStringLiteral("it is not installed. Install Debian's qemu-system-common "
                            "package."));
    }
    if (FindSystemProgram("fusermount3").isEmpty()) {
        fail(QStringLiteral("FUSE's fusermount3 is not installed. Install Debian's fuse3 "
                            "package."));
    }
    // A user who is not root mounts through the setuid fusermount3, which
    // still needs /dev/fuse to be open to that user (mode 0666).
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        const int error = errno;
        fail(error == ENOENT
                 ? QStringLiteral("there is no /dev/fuse. Load the kernel's fuse module.")
                 : QStringLiteral("this user may not open /dev/fuse (%1). FUSE needs it to be "
                                  "readable and writable by every user (mode 0666).")
                       .arg(ReasonOf(error)));
    }
    folder_ = FreshFolder(shown_, &folderLock_);
    mountPoint_ = folder_ / "view";
    const FileDescriptor file(RetryOnInterrupt([&] {
        return ::open(mountPoint_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    }));
    if (!file.valid()) {
        const int error = errno;
        mountPoint_.clear();
        fail(WrittenReasonOf(error) + QStringLiteral(" (making its mount point)."), error);
    }
    const dev_t unmounted = DeviceOf(mountPoint_);

    // Lifted above the descriptors the child moves them to; close-on-exec,
    // so that only the copies from kImageFd on reach the daemon.
    std::vector<FileDescriptor> lifted;
    std::vector<int> liftedAt;
    for (const int file : files) {
        lifted.emplace_back(::fcntl(file, F_DUPFD_CLOEXEC, kImageFd + int(files.size()) + 8));
        if (!lifted.back().valid()) {
            const int error = errno;
            fail(ReasonOf(error) + u'.', error);
        }
        liftedAt.push_back(lifted.back().get());
    }
    QStringList arguments;
    for (const QString& blockdev : blockdevs) {
        arguments << QStringLiteral("--blockdev") << blockdev;
    }
    arguments << QStringLiteral("--export")
              << QStringLiteral("type=fuse,id=view,node-name=%1,mountpoint=%2,writable=%3")
                     .arg(exported, OptionValue(mountPoint_),
                          writable ? QStringLiteral("on") : QStringLiteral("off"));

    daemon_ = std::make_unique<QProcess>();
    daemon_->setProgram(program);
    daemon_->setArguments(arguments);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    daemon_->setProcessEnvironment(environment);
    daemon_->setStandardInputFile(QProcess::nullDevice());
    daemon_->setStandardOutputFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    // Runs in the child between fork and exec: plain system calls only.
    daemon_->setChildProcessModifier([=] {
        // SIGTERM, not SIGKILL: the daemon then unmounts its view.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
            ::_exit(127);
        }
        for (std::size_t i = 0; i < liftedAt.size(); ++i) {
            if (::dup2(liftedAt[i], kImageFd + int(i)) < 0) {
                ::_exit(127);
            }
        }
        ::close_range(kImageFd + unsigned(liftedAt.size()), ~0U, CLOSE_RANGE_CLOEXEC);
    });
    daemon_->start(QIODevice::ReadOnly);
    if (!daemon_->waitForStarted(-1)) {
        fail(daemon_->errorString() + u'.');
    }

    // Mounted once the mount point is another file system's root. Looked at
    // every 200 microseconds: the mount takes a few milliseconds, and each
    // operation waits for the look that first sees it.
    const QDeadlineTimer deadline(kMountMilliseconds);
    while (DeviceOf(mountPoint_) == unmounted) {
        const timespec step{0, 200'000};
        ::nanosleep(&step, nullptr);
        if (daemon_->waitForFinished(0) || daemon_->state() == QProcess::NotRunning) {
            const QString said = Said(*daemon_);
            // QEMU's words where another program holds its lock on a file.
            const bool locked = said.contains(QStringLiteral("Failed to get")) &&
                                said.contains(QStringLiteral("lock"));
            fail(said.isEmpty() ? QStringLiteral("it ended with status %1 and said nothing.")
                                      .arg(daemon_->exitCode())
                                : QStringLiteral("it said: %1").arg(said),
                 locked ? EBUSY : EIO);
        }
        if (deadline.hasExpired()) {
            const QString said = Said(*daemon_);
            fail(QStringLiteral("its view was not mounted within %1 seconds%2")
                     .arg(kMountMilliseconds / 1000)
                     .arg(said.isEmpty() ? QStringLiteral(".")
                                         : QStringLiteral("; it said: %1").arg(said)));
        }
    }
}

std::unique_ptr<BoundedView> BoundedView::OfRange(int imageFd, std::uint64_t offset,
                                                  std::uint64_t length, bool writable,
                                                  const QString& shownImage) {
    // QEMU's own byte locks are left off: Korvane holds an OFD lock and a
    // flock on the whole image for the operation, and those would refuse
    // QEMU's.
    const QString readOnly = writable ? QString() : QStringLiteral(",read-only=on");
    return std::make_unique<BoundedView>(
        std::vector<int>{imageFd},
        QStringList{QStringLiteral("driver=file,node-name=disk,filename=%1,locking=off%2")
                        .arg(QString::fromLatin1(kImageInDaemon), readOnly),
                    QStringLiteral("driver=raw,node-name=range,file=disk,offset=%1,size=%2%3")
                        .arg(offset)
                        .arg(length)
                        .arg(readOnly)},
        QStringLiteral("range"), writable, shownImage);
}

BoundedView::~BoundedView() {
    stop();
}

qint64 BoundedView::processId() const {
    return daemon_ && daemon_->state() != QProcess::NotRunning ? daemon_->processId() : 0;
}

void BoundedView::flush(int viewFd) const {
    if (RetryOnInterrupt([&] { return ::fsync(viewFd); }) != 0 ||
        RetryOnInterrupt([&] { return ::fsync(imageFd_); }) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot flush the disk image"), shown_);
    }
}

bool BoundedView::stop() {
    bool clean = false;
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (daemon_->waitForFinished(kStopMilliseconds)) {
            clean = daemon_->exitStatus() == QProcess::NormalExit && daemon_->exitCode() == 0;
        } else {
            daemon_->kill();
            daemon_->waitForFinished(-1);
        }
    }
    daemon_.reset();
    if (!mountPoint_.empty()) {
        // A daemon that was killed leaves its mount behind.
        if (DeviceOf(mountPoint_) != DeviceOf(folder_)) {
            Unmount(mountPoint_.native());
        }
        ::unlink(mountPoint_.c_str());
        mountPoint_.clear();
    }
    if (!folder_.empty()) {
        ::rmdir(folder_.c_str());
        folder_.clear();
    }
    folderLock_.reset(-1);
    return clean;
}
