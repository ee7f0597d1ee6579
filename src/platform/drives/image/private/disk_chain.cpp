#include "disk_chain.h"

#include "host/directory_scan.h"
#include "host/same_file.h"
#include "mtools_runner.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A name as the disk file holds it, in quotes, shown without what could
// break a message.
QString ShownName(const std::string& name) {
    return PathForMessage(TextFromHostPath(name));
}

QString FormatName(DiskFormat format) {
    switch (format) {
    case DiskFormat::Raw:
        return QStringLiteral("raw");
    case DiskFormat::Qcow2:
        return QStringLiteral("qcow2");
    case DiskFormat::Vhdx:
        return QStringLiteral("VHDX");
    case DiskFormat::Vdi:
        return QStringLiteral("VDI");
    case DiskFormat::Vpc:
        return QStringLiteral("VHD");
    }
    return {};
}

// The folder a disk really lies in (links followed), held open, and tied to
// the open disk: a path swapped since the disk was opened is refused, so
// backing names are never looked up beside another file.
struct DiskFolder {
    FileDescriptor fd;
    struct stat st {};
    std::string path;
};

DiskFolder OpenDiskFolder(int diskFd, const std::filesystem::path& disk, const QString& shown) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(disk, error);
    DiskFolder folder;
    if (!error) {
        folder.path = real.parent_path().native();
        folder.fd.reset(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat named, opened;
    if (error || !folder.fd.valid() || ::fstat(folder.fd.get(), &folder.st) != 0 ||
        ::fstatat(folder.fd.get(), real.filename().c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(diskFd, &opened) != 0 || !SameFile(named, opened)) {
        throw PlatformError(EIO, QStringLiteral("Korvane cannot find the folder of the disk image "
                                                "%1: the file was moved or replaced while it was "
                                                "opened.")
                                     .arg(PathForMessage(shown)));
    }
    return folder;
}

// Raises where qemu-img is not there to run.
void RequireQemuImg(const QString& disk, const QString& format) {
    if (FindSystemProgram("qemu-img").isEmpty()) {
        throw PlatformError(EIO, QStringLiteral("Korvane needs qemu-img to read the disk image "
                                                "%1 (a %2 disk). Install Debian's qemu-utils "
                                                "package.")
                                     .arg(PathForMessage(disk), format));
    }
}

// `qemu-img info` on the file open at `fd`, read as `format` and never
// probed, or none where it does not open so; `said` then holds why. The
// file reaches qemu-img as an inherited descriptor, so a swapped path
// cannot redirect it, and with --force-share, so that a lock (a running
// machine's, or Korvane's own for a write) does not stop a look at the
// header.
std::optional<QJsonObject> QemuInfo(int fd, const char* driver, const QString& shown, QString* said,
                                    bool* ran) {
    const MtoolsRunner runner(fd, 0);
    const MtoolsResult r =
        runner.run("qemu-img", {"info", "-U", "-f", driver, "--output=json", "/proc/self/fd/3"});
    *ran = r.status >= 0;
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(r.output));
    if (r.status != 0 || !json.isObject() ||
        json.object().value(QStringLiteral("format")).toString() != QLatin1String(driver)) {
        // qemu-img names the file by the descriptor it was handed.
        *said = QString::fromStdString(r.errors).trimmed().replace(QLatin1String("/proc/self/fd/3"),
                                                                   shown);
        if (said->isEmpty()) {
            *said = r.status == 0
                        ? QStringLiteral("qemu-img gave no description of it that Korvane reads.")
                        : QStringLiteral("qemu-img ended with status %1.").arg(r.status);
        }
        return std::nullopt;
    }
    return json.object();
}

// How a disk of the chain is named at the start of a message: the top one
// alone, a backing file with the disk it lies under.
QString Subject(const QString& shown, const QString& top) {
    if (shown == top) {
        return QStringLiteral("The disk image %1").arg(PathForMessage(shown));
    }
    return QStringLiteral("The disk image %1, a backing file of %2,")
        .arg(PathForMessage(shown), PathForMessage(top));
}

QJsonObject Describe(int fd, DiskFormat format, const QString& shown, const QString& top) {
    RequireQemuImg(shown, FormatName(format));
    QString said;
    bool ran = false;
    const std::optional<QJsonObject> info = QemuInfo(fd, QemuDriver(format), shown, &said, &ran);
    if (!info) {
        throw PlatformError(ran ? EMEDIUMTYPE : EIO,
                            QStringLiteral("%1 does not open as a %2 disk: %3")
                                .arg(Subject(shown, top), FormatName(format), said));
    }
    return *info;
}

constexpr char kOnlyBeside[] = " Korvane edits only disks whose every file lies beside them.";

[[noreturn]] void RefuseBacking(int error, const QString& subject, const std::string& name,
                                const QString& why, bool onlyBeside = true) {
    throw PlatformError(error, QStringLiteral("%1 is backed by %2, %3.%4")
                                   .arg(subject, ShownName(name), why,
                                        onlyBeside ? QLatin1String(kOnlyBeside) : QLatin1String()));
}

// What a file that is no regular one is, in words.
QString KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a FIFO");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    return QStringLiteral("not a regular file");
}

// The last name of a path: the file's, where the path names one.
std::string Leaf(const std::string& name) {
    return name.substr(name.rfind('/') + 1);
}

// Whether the folder part of a backing name (absolute, or relative to the
// disk's folder as QEMU takes it) is the disk's own folder, by device and
// inode, so that "./base.raw" and "/vm/base.raw" are both beside "/vm/top".
bool InFolder(const DiskFolder& folder, const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    const std::string part = slash == 0 ? std::string("/") : name.substr(0, slash);
    struct stat st;
    return ::fstatat(folder.fd.get(), part.c_str(), &st, 0) == 0 && SameFile(st, folder.st);
}

// Raises unless the backing name can only name a file in the disk's own
// folder: checked before anything opens it, so a name that QEMU would
// reach over a protocol or outside the folder never gets that far.
void RequireNameInFolder(const DiskFolder& folder, const std::string& name,
                         const QString& subject) {
    if (name.find(':') != std::string::npos) {
        // QEMU takes what comes before a colon for a protocol (nbd:,
        // http:, json:) unless a slash stands before it; any colon at all
        // is refused, which leaves no case to weigh.
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      name.starts_with("json:")
                          ? QStringLiteral("a json: description rather than a file")
                          : QStringLiteral("which QEMU would reach through a protocol, not as a "
                                           "file in the disk's own folder"));
    }
    const std::string leaf = Leaf(name);
    if (name.find('\0') != std::string::npos || leaf.empty() || leaf == "." || leaf == ".." ||
        !InFolder(folder, name)) {
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      QStringLiteral("which is not a file in the disk's own folder"));
    }
}

// The backing file `name`, whose name RequireNameInFolder let by, opened
// read-only once it is known to be a regular file; raises otherwise.
// Nothing reads it before fstat has shown it regular: it is opened without
// following a link and without waiting, so a FIFO or a device is refused
// at once.
FileDescriptor OpenBacking(const DiskFolder& folder, const std::string& name,
                           const QString& subject) {
    const std::string leaf = Leaf(name);
    FileDescriptor fd(RetryOnInterrupt([&] {
        return ::openat(folder.fd.get(), leaf.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }));
    const int error = fd.valid() ? 0 : errno;
    if (error == ENOENT) {
        RefuseBacking(EIO, subject, name,
                      QStringLiteral("which is missing from the disk's own folder"), false);
    }
    if (error == ELOOP) {
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      QStringLiteral("which is a symbolic link, not a file in the disk's own "
                                     "folder"));
    }
    if (error != 0) {
        RefuseBacking(error, subject, name,
                      QStringLiteral("which cannot be opened: %1").arg(ReasonOf(error)), false);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        const int failed = errno;
        RefuseBacking(failed, subject, name,
                      QStringLiteral("which cannot be looked at: %1").arg(ReasonOf(failed)), false);
    }
    if (!S_ISREG(st.st_mode)) {
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      QStringLiteral("which is %1, not a regular file").arg(KindOf(st.st_mode)));
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int failed = errno;
        RefuseBacking(failed, subject, name,
                      QStringLiteral("which cannot be opened: %1").arg(ReasonOf(failed)), false);
    }
    return fd;
}

// The backing formats that a chain may hold: QEMU's own, and raw.
std::optional<DiskFormat> BackingFormat(const QString& recorded) {
    if (recorded == QLatin1String("raw")) {
        return DiskFormat::Raw;
    }
    if (recorded == QLatin1String("qcow2")) {
        return DiskFormat::Qcow2;
    }
    return std::nullopt;
}

QString DataFileOf(const QJsonObject& info) {
    return info.value(QStringLiteral("format-specific"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("data-file"))
        .toString();
}

const QString kBackingName = QStringLiteral("backing-filename");

} // namespace

const char* QemuDriver(DiskFormat format) {
    switch (format) {
    case DiskFormat::Raw:
        return "raw";
    case DiskFormat::Qcow2:
        return "qcow2";
    case DiskFormat::Vhdx:
        return "vhdx";
    case DiskFormat::Vdi:
        return "vdi";
    case DiskFormat::Vpc:
        return "vpc";
    }
    return "raw";
}

std::vector<DiskLink> OpenBackingChain(int fd, const std::filesystem::path& disk, DiskFormat format,
                                       const QString& shown) {
    const DiskFolder folder = OpenDiskFolder(fd, disk, shown);
    std::vector<struct stat> seen(1);
    if (::fstat(fd, &seen.front()) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shown);
    }
    std::vector<DiskLink> chain;
    int currentFd = fd;
    DiskFormat currentFormat = format;
    QString currentShown = shown;
    for (;;) {
        const QJsonObject info = Describe(currentFd, currentFormat, currentShown, shown);
        const QString subject = Subject(currentShown, shown);
        if (const QString data = DataFileOf(info); !data.isEmpty()) {
            throw PlatformError(EMEDIUMTYPE,
                                QStringLiteral("%1 keeps its data in the separate file %2. Korvane "
                                               "edits only disks whose data lies in the disk "
                                               "file itself.")
                                    .arg(subject, ShownName(data.toStdString())));
        }
        if (!info.contains(kBackingName)) {
            return chain;
        }
        const std::string name = info.value(kBackingName).toString().toStdString();
        RequireNameInFolder(folder, name, subject);
        const QString recorded = info.value(QStringLiteral("backing-filename-format")).toString();
        if (recorded.isEmpty()) {
            throw PlatformError(
                EMEDIUMTYPE,
                QStringLiteral("%1 is backed by %2 with no format recorded for it, and Korvane "
                               "never guesses a disk's format. Record it first, for instance: "
                               "qemu-img rebase -u -b %3 -F raw %4")
                    .arg(subject, ShownName(name), ShellQuoted(TextFromHostPath(name)),
                         ShellQuoted(currentShown)));
        }
        const std::optional<DiskFormat> backingFormat = BackingFormat(recorded);
        if (!backingFormat) {
            throw PlatformError(EMEDIUMTYPE,
                                QStringLiteral("%1 is backed by %2, a %3 disk. Korvane edits only "
                                               "backing files in the raw and qcow2 formats.")
                                    .arg(subject, ShownName(name), recorded));
        }
        if (chain.size() >= std::size_t(kMaxBackingFiles)) {
            throw PlatformError(EMEDIUMTYPE,
                                QStringLiteral("%1 is backed by %2, which would make more than %3 "
                                               "backing files below %4. Korvane opens no longer "
                                               "chains.")
                                    .arg(subject, ShownName(name))
                                    .arg(kMaxBackingFiles)
                                    .arg(PathForMessage(shown)));
        }
        FileDescriptor backing = OpenBacking(folder, name, subject);
        struct stat st;
        if (::fstat(backing.get(), &st) != 0) {
            throw SystemError(errno, QStringLiteral("Cannot look at the backing file"),
                              TextFromHostPath(name));
        }
        for (const struct stat& earlier : seen) {
            if (SameFile(earlier, st)) {
                throw PlatformError(EMEDIUMTYPE,
                                    QStringLiteral("%1 is backed by %2, which is already a disk "
                                                   "of that chain: the chain of backing files "
                                                   "loops, and no program can open it.")
                                        .arg(subject, ShownName(name)));
            }
        }
        seen.push_back(st);
        const std::string leaf = Leaf(name);
        chain.push_back(
            {std::move(backing), *backingFormat, TextFromHostPath(folder.path + "/" + leaf)});
        currentFd = chain.back().fd.get();
        currentFormat = chain.back().format;
        currentShown = chain.back().shown;
    }
}

namespace {

bool EndsWithFolded(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() &&
           QString::fromUtf8(name.substr(name.size() - suffix.size()))
                   .compare(QLatin1String(suffix), Qt::CaseInsensitive) == 0;
}

// A regular file of the folder opened without following a link and without
// waiting, or an invalid descriptor for anything else.
FileDescriptor OpenRegular(int folderFd, const std::string& name) {
    FileDescriptor fd(RetryOnInterrupt([&] {
        return ::openat(folderFd, name.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    }));
    struct stat st;
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fd.reset(-1);
    }
    return fd;
}

bool MaybeRegular(unsigned char type) {
    return type == DT_REG || type == DT_UNKNOWN;
}

// A saved state of a VirtualBox machine in the folder's "Snapshots", or "".
std::string SavedState(int folderFd) {
    const FileDescriptor snapshots(
        ::openat(folderFd, "Snapshots", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    std::string found;
    if (snapshots.valid()) {
        // A folder that cannot be read shows no saved state, as one that is
        // not there: VirtualBox could not have written one into it either.
        [[maybe_unused]] const int unread =
            ScanDirectory(snapshots.get(), [&](std::string_view name, unsigned char type) {
                if (found.empty() && type != DT_DIR && EndsWithFolded(name, ".sav")) {
                    found = name;
                }
            });
    }
    return found;
}

// Whether the backing name a qcow2 in the folder records is the disk: the
// name looked up as QEMU would, relative to the folder, links followed, so
// that every way of naming the disk counts.
bool NamesTheDisk(int folderFd, std::string name, const struct stat& disk) {
    if (name.starts_with("file:")) {
        name.erase(0, 5);
    }
    struct stat st;
    return !name.empty() && name.find('\0') == std::string::npos &&
           ::fstatat(folderFd, name.c_str(), &st, 0) == 0 && SameFile(st, disk);
}

} // namespace

void RequireNoDependents(int fd, const std::filesystem::path& disk, const QString& shown) {
    const DiskFolder folder = OpenDiskFolder(fd, disk, shown);
    struct stat self;
    if (::fstat(fd, &self) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shown);
    }
    std::vector<std::string> files;
    bool machine = false;
    const int unread =
        ScanDirectory(folder.fd.get(), [&](std::string_view name, unsigned char type) {
            if (MaybeRegular(type)) {
                files.emplace_back(name);
            }
        });
    if (unread != 0) {
        throw SystemError(unread, QStringLiteral("Cannot look for other disks in the folder of"),
                          TextFromHostPath(folder.path));
    }
    auto inFolder = [&](const std::string& name) {
        return TextFromHostPath(folder.path + "/" + name);
    };
    std::vector<std::string> qcow2s;
    for (const std::string& name : files) {
        const FileDescriptor file = OpenRegular(folder.fd.get(), name);
        struct stat st;
        if (!file.valid() || ::fstat(file.get(), &st) != 0 || SameFile(st, self)) {
            continue;
        }
        if (EndsWithFolded(name, ".vbox")) {
            machine = true;
            continue;
        }
        char signature[4] = {};
        if (RetryOnInterrupt([&] { return ::pread(file.get(), signature, 4, 0); }) == 4 &&
            std::memcmp(signature, "QFI\xfb", 4) == 0) {
            qcow2s.push_back(name);
        }
    }
    if (machine) {
        if (const std::string saved = SavedState(folder.fd.get()); !saved.empty()) {
            throw PlatformError(
                EBUSY,
                QStringLiteral("The disk image %1 belongs to a VirtualBox machine that is "
                               "saved, not shut down: %2 holds its memory, in which the "
                               "guest keeps what it read of the disk. Start the machine "
                               "and shut it down, or discard its saved state, first.")
                    .arg(PathForMessage(shown), PathForMessage(inFolder("Snapshots/" + saved))));
        }
    }
    for (const std::string& name : qcow2s) {
        const FileDescriptor file = OpenRegular(folder.fd.get(), name);
        if (!file.valid()) {
            continue; // gone since the folder was read
        }
        const QString child = inFolder(name);
        RequireQemuImg(child, QStringLiteral("qcow2"));
        QString said;
        bool ran = false;
        const std::optional<QJsonObject> info = QemuInfo(file.get(), "qcow2", child, &said, &ran);
        if (!info) {
            // Its backing file cannot be told, and writing its base would
            // break it beyond what its own damage does.
            throw PlatformError(EIO, QStringLiteral("Korvane cannot tell whether %1, beside the "
                                                    "disk image %2, is backed by it: %3")
                                         .arg(PathForMessage(child), PathForMessage(shown), said));
        }
        if (info->contains(kBackingName) &&
            NamesTheDisk(folder.fd.get(), info->value(kBackingName).toString().toStdString(),
                         self)) {
            throw PlatformError(EBUSY, QStringLiteral("The disk image %1 is the backing file of "
                                                      "%2: writing it would break that disk, "
                                                      "which keeps only its changes to it.")
                                           .arg(PathForMessage(shown), PathForMessage(child)));
        }
    }
}
