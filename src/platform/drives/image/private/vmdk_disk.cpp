/*
 * Vets a VMware disk image and opens the files that hold its data, raising an error for a disk
 * that cannot be edited in place. OpenVmdk reads the first four bytes and takes one of two paths:
 * a sparse file is described by qemu-img, while anything else is read as a descriptor in text and
 * parsed here. Both paths refuse a disk with a parent before they judge its kind. The text path
 * then opens each extent through the folder's own descriptor and writes a copy of the text that
 * names those open files. The lock check comes last and only for writing, since it needs the names
 * gathered on the way.
 */
#include "vmdk_disk.h"

#include "bounded_view.h"
#include "disk_folder.h"
#include "host/directory_scan.h"
#include "host/same_file.h"
#include "names/host_name.h"
#include "platform_error.h"
#include "qemu_img_info.h"
#include "vmdk_descriptor.h"

#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A descriptor in text is a few hundred bytes; one far longer is no
// descriptor that VMware wrote.
constexpr off_t kMaxDescriptorBytes = 64 * 1024;

// Ends each message of RefuseKind, so a refused user is also told of a way out.
const QString kConvert = QStringLiteral(
    "Convert it to a VMDK that is edited in place first, for instance: qemu-img convert -O vmdk "
    "-o subformat=monolithicSparse IMAGE NEW.vmdk");

// The four texts go into one arg call, which fills all the places in a single pass, so a percent
// sign in a path or a reason is not taken for a place to fill.
[[noreturn]] void RefuseKind(const QString& shown, const QString& what, const QString& why) {
    throw PlatformError(EMEDIUMTYPE, QStringLiteral("The disk image %1 is %2, which Korvane "
                                                    "cannot edit: %3 %4")
                                         .arg(PathForMessage(shown), what, why, kConvert));
}

// The prefix takes in each kind whose name begins with vmfs; the other two must match exactly,
// case included.
bool IsEsxKind(const std::string& kind) {
    return kind.starts_with("vmfs") || kind == "seSparse" || kind == "vsanSparse";
}

// Refuses every kind but the four that QEMU edits in place; `sparseFile`
// where the disk is one sparse file rather than a descriptor in text.
void RequireEditableKind(const std::string& kind, bool sparseFile, const QString& shown) {
    // The kinds with a reason of their own come first, since the general refusal at the end would
    // stop them too, but without saying why.
    if (kind == "streamOptimized") {
        RefuseKind(shown, QStringLiteral("a VMware streamOptimized VMDK"),
                   QStringLiteral("its data is compressed so as to be copied whole, and QEMU "
                                  "writes such a disk only from its start to its end, never in "
                                  "place."));
    }
    if (IsEsxKind(kind)) {
        RefuseKind(shown,
                   QStringLiteral("a VMware ESX disk (%1)").arg(QString::fromStdString(kind)),
                   QStringLiteral("it is made for an ESX host's datastore, whose locks and "
                                  "files Korvane does not see."));
    }
    // The whole chain after the colon belongs to the text descriptor. So monolithicSparse passes
    // only for a sparse file, and the other three only for a descriptor in text.
    const bool editable = sparseFile ? kind == "monolithicSparse"
                                     : kind == "monolithicFlat" || kind == "twoGbMaxExtentSparse" ||
                                           kind == "twoGbMaxExtentFlat";
    if (editable) {
        return;
    }
    // An empty kind, as when qemu-img's answer lacks create-type, matches nothing above and is
    // refused here.
    RefuseKind(shown, QStringLiteral("a VMDK of the kind \"%1\"").arg(QString::fromStdString(kind)),
               QStringLiteral("Korvane edits the monolithicSparse, monolithicFlat, "
                              "twoGbMaxExtentSparse and twoGbMaxExtentFlat kinds only."));
}

[[noreturn]] void RefuseChild(const QString& shown, const std::string& parent) {
    // An empty `parent` means that the disk is known to have one but its name is not; the message
    // then speaks of its parent disk.
    throw PlatformError(
        EMEDIUMTYPE,
        QStringLiteral("The disk image %1 is a VMware snapshot of %2: it holds "
                       "only what changed since then, and Korvane edits only a "
                       "disk that holds all its bytes. Delete the snapshot in "
                       "VMware (which merges it) first, or make a whole disk of "
                       "it: qemu-img convert -O vmdk -o "
                       "subformat=monolithicSparse IMAGE NEW.vmdk")
            .arg(PathForMessage(shown), parent.empty() ? QStringLiteral("its parent disk")
                                                       : PathForMessage(TextFromHostPath(parent))));
}

// Returns the whole file or raises; an empty file gives an empty string.
std::string ReadDescriptor(int fd, const QString& shown) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shown);
    }
    // Tested before the string is allocated, so a large file of another sort is never loaded into
    // memory. The limit itself passes: 65536 bytes are read, 65537 are refused.
    if (st.st_size > kMaxDescriptorBytes) {
        throw PlatformError(EMEDIUMTYPE,
                            QStringLiteral("The disk image %1 starts as a VMware descriptor but "
                                           "is %2 bytes long, far more than any descriptor. "
                                           "Korvane does not read it.")
                                .arg(PathForMessage(shown))
                                .arg(st.st_size));
    }
    std::string text(std::size_t(st.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // Each turn asks for what is still missing: if the first read of a 600-byte file gives
        // 400, the next asks for 200 at offset 400. pread leaves the file offset of the caller's
        // `fd` where it was.
        const ssize_t n = RetryOnInterrupt(
            [&] { return ::pread(fd, text.data() + done, text.size() - done, off_t(done)); });
        // A read of 0 bytes means that the file became shorter after fstat. errno says nothing
        // then, so EIO stands in for it.
        if (n <= 0) {
            throw SystemError(n < 0 ? errno : EIO, QStringLiteral("Cannot read the disk image"),
                              shown);
        }
        done += std::size_t(n);
    }
    return text;
}

// `error` stays EMEDIUMTYPE where the disk's layout is the reason; OpenExtent passes the system's
// own error when opening fails.
[[noreturn]] void RefuseExtent(const QString& shown, const std::string& name, const QString& why,
                               int error = EMEDIUMTYPE) {
    throw PlatformError(
        error, QStringLiteral("The disk image %1 keeps its data in %2, %3. Korvane "
                              "edits only disks whose every file lies beside "
                              "them.")
                   .arg(PathForMessage(shown), PathForMessage(TextFromHostPath(name)), why));
}

// The extent `name`, opened once it is known to be a regular file in the
// disk's folder (OpenBeside); raises otherwise.
FileDescriptor OpenExtent(const DiskFolder& folder, const std::string& name, bool forWriting,
                          const QString& shown) {
    // The name is judged before any open, and after that only its last part is used, looked up
    // from the open folder. A path recorded in the descriptor is therefore never followed.
    if (!InDiskFolder(folder, name)) {
        RefuseExtent(shown, name, QStringLiteral("which is not a file in its own folder"));
    }
    FileBeside file = OpenBeside(folder.fd.get(), LeafOf(name), forWriting ? O_RDWR : O_RDONLY);
    if (file.error == ELOOP) {
        RefuseExtent(shown, name, QStringLiteral("which is a symbolic link"));
    }
    if (file.error != 0) {
        RefuseExtent(shown, name,
                     QStringLiteral("which cannot be opened: %1").arg(ReasonOf(file.error)),
                     file.error);
    }
    // No error and yet no descriptor is the remaining outcome of OpenBeside, so it must be told
    // apart from the failures above.
    if (!file.fd.valid()) {
        RefuseExtent(shown, name, QStringLiteral("which is not a regular file"));
    }
    // The move has to be written out: `file.fd` is a member, not a whole local variable, so return
    // would not move it by itself.
    return std::move(file.fd);
}

// The name must be longer than the suffix, so an entry called just ".lck" does not count as a
// lock.
bool EndsWith(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// VMware keeps a folder NAME.lck beside each file of a disk that a running
// machine holds, and MACHINE.vmx.lck beside the machine's .vmx.
void RequireNoVmwareLock(const DiskFolder& folder, const std::vector<std::string>& names,
                         const QString& shown) {
    std::string found;
    const int unread = ScanDirectory(folder.fd.get(), [&](std::string_view entry, unsigned char) {
        // The first lock found is enough for the message; later entries are passed over.
        if (!found.empty() || !EndsWith(entry, ".lck")) {
            return;
        }
        // Four is the length of ".lck": "disk.vmdk.lck" gives "disk.vmdk", which is compared with
        // `names`, and "pc.vmx.lck" gives "pc.vmx", which counts for any machine in the folder.
        const std::string_view locked = entry.substr(0, entry.size() - 4);
        bool ours = EndsWith(locked, ".vmx");
        for (const std::string& name : names) {
            ours = ours || locked == name;
        }
        struct stat st;
        // Only a real folder counts, not a file or a link of that name. The entry is copied into a
        // string because fstatat needs a terminating null, which a string_view does not promise.
        if (ours &&
            ::fstatat(folder.fd.get(), std::string(entry).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode)) {
            found = entry;
        }
    });
    // A scan that failed may have missed a lock, so it stops the opening instead of passing for a
    // folder without locks.
    if (unread != 0) {
        throw SystemError(unread, QStringLiteral("Cannot look for VMware's locks in the folder of"),
                          shown);
    }
    if (!found.empty()) {
        throw PlatformError(EBUSY,
                            QStringLiteral("The disk image %1 is in use: VMware's lock "
                                           "folder %2 says that a machine runs it. Shut "
                                           "the machine down first (where none runs, "
                                           "VMware left the lock behind: delete that "
                                           "folder).")
                                .arg(PathForMessage(shown),
                                     PathForMessage(TextFromHostPath(folder.path + "/" + found))));
    }
}

// A missing level gives an empty object in Qt, so the lookups need no checks between them; the
// caller ends up with an empty value.
QJsonObject VmdkData(const QJsonObject& description) {
    return description.value(QStringLiteral("format-specific"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject();
}

// A sparse disk of one file: QEMU reads its header and its descriptor inside
// and opens nothing else, so qemu-img tells its kind and its parent.
void CheckSparseFile(int fd, const QString& shown) {
    RequireQemuImg(shown, QStringLiteral("VMDK"));
    const QemuImgInfo info = DescribeWithQemuImg(fd, "vmdk", shown);
    if (!info.description) {
        // The error code tells an image that qemu-img rejected from a qemu-img that did not run.
        throw PlatformError(info.ran ? EMEDIUMTYPE : EIO,
                            QStringLiteral("The disk image %1 does not open as a VMDK disk: %2")
                                .arg(PathForMessage(shown), info.failure));
    }
    // Looked at before the kind, so a snapshot gets the advice about merging it whatever its kind
    // is.
    if (const std::optional<std::string> parent = BackingNameOf(*info.description)) {
        RefuseChild(shown, *parent);
    }
    RequireEditableKind(
        VmdkData(*info.description).value(QStringLiteral("create-type")).toString().toStdString(),
        true, shown);
}

} // namespace

VmdkFiles OpenVmdk(int fd, const std::filesystem::path& disk, bool forWriting,
                   const QString& shown) {
    const DiskFolder folder = OpenDiskFolder(fd, disk, shown);
    std::error_code unresolved; // OpenDiskFolder resolved it just now
    // The list starts with the disk's real file name, links followed, because a lock is looked for
    // beside the real file. Each extent's name joins it below.
    std::vector<std::string> names{
        std::filesystem::canonical(disk, unresolved).filename().native()};
    VmdkFiles files;
    char magic[4] = {};
    // A file shorter than four bytes reads short and so goes the way of a descriptor in text.
    if (RetryOnInterrupt([&] { return ::pread(fd, magic, sizeof magic, 0); }) == 4 &&
        std::memcmp(magic, "KDMV", 4) == 0) {
        CheckSparseFile(fd, shown);
    } else {
        // The one descriptor Korvane reads by hand: QEMU has no way to tell
        // a descriptor's extents without opening them by their names.
        std::string bad;
        const std::string text = ReadDescriptor(fd, shown);
        // Without a result, `bad` holds the text that the message quotes.
        const std::optional<VmdkDescriptor> descriptor = ParseVmdkDescriptor(text, &bad);
        if (!descriptor) {
            throw PlatformError(EMEDIUMTYPE,
                                QStringLiteral("The disk image %1 is a VMware descriptor with an "
                                               "extent line that Korvane cannot read: %2")
                                    .arg(PathForMessage(shown), TextFromHostPath(bad)));
        }
        if (descriptor->hasParent()) {
            RefuseChild(shown, descriptor->parentHint.value_or(std::string()));
        }
        RequireEditableKind(descriptor->createType, false, shown);
        if (descriptor->extents.empty() || descriptor->extents.size() > kMaxVmdkExtents) {
            throw PlatformError(EMEDIUMTYPE, QStringLiteral("The disk image %1 names %2 extents; "
                                                            "Korvane edits disks of 1 to %3.")
                                                 .arg(PathForMessage(shown))
                                                 .arg(descriptor->extents.size())
                                                 .arg(kMaxVmdkExtents));
        }
        // The two flat kinds share FLAT; RequireEditableKind has already ruled out every other
        // kind here.
        const std::string wanted =
            descriptor->createType == "twoGbMaxExtentSparse" ? "SPARSE" : "FLAT";
        // Starts with the descriptor file itself, so an extent line that names the disk's own file
        // is caught as a repeat.
        std::vector<struct stat> seen(1);
        if (::fstat(fd, &seen.front()) != 0) {
            throw SystemError(errno, QStringLiteral("Cannot look at the disk image"), shown);
        }
        std::vector<std::string> paths;
        for (const VmdkExtent& extent : descriptor->extents) {
            if (extent.access != "RW" || extent.type != wanted) {
                // QEMU passes over an extent that is not RW, and serves the
                // disk without its bytes.
                RefuseExtent(shown, extent.name,
                             QStringLiteral("an extent of the access %1 and the type %2, where "
                                            "a %3 disk has RW %4 extents")
                                 .arg(QString::fromStdString(extent.access),
                                      QString::fromStdString(extent.type),
                                      QString::fromStdString(descriptor->createType),
                                      QString::fromStdString(wanted)));
            }
            // Opened first and examined through the open descriptor, so the checks below concern
            // the very file that is handed on.
            FileDescriptor opened = OpenExtent(folder, extent.name, forWriting, shown);
            struct stat st;
            if (::fstat(opened.get(), &st) != 0) {
                throw SystemError(errno, QStringLiteral("Cannot look at the extent"),
                                  TextFromHostPath(extent.name));
            }
            // Compares the files, not their names, so one file under two names is noticed. With
            // 256 extents this makes at most 32896 comparisons.
            for (const struct stat& earlier : seen) {
                if (SameFile(earlier, st)) {
                    RefuseExtent(shown, extent.name,
                                 QStringLiteral("which is already a file of that disk"));
                }
            }
            seen.push_back(st);
            names.push_back(LeafOf(extent.name));
            // Number 0 is the disk's, so the first extent gets 1. The size is read before the push
            // below; moving that push up would shift every number by one.
            paths.push_back(
                BoundedView::DescriptorInDaemon(int(files.extents.size()) + 1).toStdString());
            files.shownExtents.push_back(TextFromHostPath(folder.path + "/" + LeafOf(extent.name)));
            files.extents.push_back(std::move(opened));
        }
        // `paths` has one entry for each extent, in the descriptor's order.
        const std::string copy = VmdkDescriptorNaming(text, *descriptor, paths);
        files.descriptor.reset(::memfd_create("vmdk-descriptor", MFD_CLOEXEC));
        // A short write counts as failure too, since a cut copy would lack part of the descriptor.
        if (!files.descriptor.valid() ||
            ::write(files.descriptor.get(), copy.data(), copy.size()) != ssize_t(copy.size())) {
            throw SystemError(errno, QStringLiteral("Cannot hand over the descriptor of"), shown);
        }
    }
    // Runs after both branches, when `names` is complete; a sparse disk has only its own name
    // there. Opening for reading ignores the locks.
    if (forWriting) {
        RequireNoVmwareLock(folder, names, shown);
    }
    return files;
}
