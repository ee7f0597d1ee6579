/*
 * Walks from an open disk image down through its backing files and returns them opened, refusing
 * the whole chain at the first link that breaks a rule. Each round asks qemu-img to describe the
 * current disk, vets the recorded backing name and format as plain text, and only then opens the
 * file and makes it the current disk. The helpers above the loop either hand back a checked value
 * or throw, so the loop carries no error states. One folder, that of the top disk, serves for
 * every level.
 */
#include "disk_chain.h"

#include "disk_folder.h"
#include "host/same_file.h"
#include "names/host_name.h"
#include "platform_error.h"
#include "qemu_img_info.h"

#include <cerrno>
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

// How a disk of the chain is named at the start of a message: the top one
// alone, a backing file with the disk it lies under.
QString Subject(const QString& shown, const QString& top) {
    // Compares display text, which works because the walk starts with the two equal and switches
    // to the backing file's path from the second disk on.
    if (shown == top) {
        return QStringLiteral("The disk image %1").arg(PathForMessage(shown));
    }
    return QStringLiteral("The disk image %1, a backing file of %2,")
        .arg(PathForMessage(shown), PathForMessage(top));
}

// The caller's format is handed to qemu-img as the driver, so this call is also what confirms a
// format that the disk above merely recorded for its backing file. A failure counts as a wrong
// medium if qemu-img ran, and as an I/O error if it did not run.
QJsonObject Describe(int fd, DiskFormat format, const QString& shown, const QString& top) {
    RequireQemuImg(shown, QString::fromLatin1(FormatName(format)));
    const QemuImgInfo info = DescribeWithQemuImg(fd, QemuDriver(format), shown);
    if (!info.description) {
        throw PlatformError(
            info.ran ? EMEDIUMTYPE : EIO,
            QStringLiteral("%1 does not open as a %2 disk: %3")
                .arg(Subject(shown, top), QString::fromLatin1(FormatName(format)), info.failure));
    }
    return *info.description;
}

// Begins with a space because it is appended straight after the full stop of the refusal.
constexpr char kOnlyBeside[] = " Korvane edits only disks whose every file lies beside them.";

// `why` is a clause without its full stop, set after the backing name and a comma. Being noreturn,
// it lets callers go on to the next check without a return of their own. `onlyBeside` is false
// where the name already lies in the folder and the trouble is another, such as a missing file, so
// that the closing hint does not mislead.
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

// Raises unless the backing name can only name a file in the disk's own
// folder: checked before anything opens it, so a name that QEMU would
// reach over a protocol or outside the folder never gets that far.
void RequireNameInFolder(const DiskFolder& folder, const std::string& name,
                         const QString& subject) {
    // Even a harmless "a:b.qcow2" or "./a:b.qcow2" is refused here.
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
    if (!InDiskFolder(folder, name)) {
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      QStringLiteral("which is not a file in the disk's own folder"));
    }
}

// The backing file `name`, whose name RequireNameInFolder let by, opened
// read-only once it is known to be a regular file (OpenBeside); raises
// otherwise.
FileDescriptor OpenBacking(const DiskFolder& folder, const std::string& name,
                           const QString& subject) {
    // Only the last component is used, looked up from the folder's open descriptor; that is enough
    // because the name has already been found to lie in that folder.
    FileBeside file = OpenBeside(folder.fd.get(), LeafOf(name), O_RDONLY);
    if (file.error == ENOENT) {
        RefuseBacking(EIO, subject, name,
                      QStringLiteral("which is missing from the disk's own folder"), false);
    }
    if (file.error == ELOOP) {
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      QStringLiteral("which is a symbolic link, not a file in the disk's own "
                                     "folder"));
    }
    if (file.error != 0) {
        RefuseBacking(file.error, subject, name,
                      QStringLiteral("which cannot be opened: %1").arg(ReasonOf(file.error)),
                      false);
    }
    // No error and yet no descriptor means that the file was found but is of another kind, which
    // `type` tells.
    if (!file.fd.valid()) {
        RefuseBacking(EMEDIUMTYPE, subject, name,
                      QStringLiteral("which is %1, not a regular file").arg(KindOf(file.type)));
    }
    // A member is not moved implicitly on return, so the move has to be spelled out.
    return std::move(file.fd);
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

// Empty where any key on the way is absent, as for a raw disk: Qt turns a missing value into an
// empty object or string.
QString DataFileOf(const QJsonObject& info) {
    return info.value(QStringLiteral("format-specific"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("data-file"))
        .toString();
}

} // namespace

// `fd` stays the caller's and is not part of the result; the descriptors returned belong to the
// chain.
std::vector<DiskLink> OpenBackingChain(int fd, const std::filesystem::path& disk, DiskFormat format,
                                       const QString& shown) {
    const DiskFolder folder = OpenDiskFolder(fd, disk, shown);
    // Seeded with the top disk, so that a backing file leading back to it is caught as well.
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
        // Comes before the return below, so the last disk of the chain is checked too.
        if (const QString data = DataFileOf(info); !data.isEmpty()) {
            throw PlatformError(EMEDIUMTYPE,
                                QStringLiteral("%1 keeps its data in the separate file %2. Korvane "
                                               "edits only disks whose data lies in the disk "
                                               "file itself.")
                                    .arg(subject, ShownName(data.toStdString())));
        }
        const std::optional<std::string> named = BackingNameOf(info);
        if (!named) {
            return chain;
        }
        const std::string& name = *named;
        RequireNameInFolder(folder, name, subject);
        const QString recorded = info.value(QStringLiteral("backing-filename-format")).toString();
        // Told apart from an unsupported format, since the user can mend this one with the command
        // shown.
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
        // Tested before opening: with 16 files in the chain, a 17th is refused unopened, while a
        // disk with exactly 16 passes.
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
        // Compares the opened files rather than their names. For a backed by b backed by a, `seen`
        // holds a and b when a is opened again, and the first entry matches.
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
        const std::string leaf = LeafOf(name);
        chain.push_back(
            {std::move(backing), *backingFormat, TextFromHostPath(folder.path + "/" + leaf)});
        // Read from the chain, since `backing` has been moved from. The next round thus describes
        // the very file checked here, without going through its name again.
        currentFd = chain.back().fd.get();
        currentFormat = chain.back().format;
        currentShown = chain.back().shown;
    }
}
