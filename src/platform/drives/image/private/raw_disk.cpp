#include "raw_disk.h"

#include "disk_children.h"
#include "disk_tool_memo.h"
#include "image_format.h"
#include "image_in_use.h"
#include "in_use_look_thread.h"
#include "mtools_runner.h"
#include "platform_error.h"
#include "qemu_img_info.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// QEMU checks the metadata of these formats (qemu-img check); of a dynamic
// VHD it cannot, and a VMDK's check would open the extents by their names.
bool HasCheck(DiskFormat format) {
    return format == DiskFormat::Qcow2 || format == DiskFormat::Vhdx || format == DiskFormat::Vdi;
}

[[noreturn]] void RefuseHeld(const QString& why) {
    throw PlatformError(EBUSY, why);
}

// Another program took a lock between the check and Korvane's own.
[[noreturn]] void RefuseLockedJustNow(const QString& shown) {
    RefuseHeld(QStringLiteral("The disk image %1 is in use: another program locked it just now.")
                   .arg(shown));
}

// A dynamic VHD ends in its footer, of which its first sector is a copy.
// QEMU adds a block by writing the block's bitmap over the footer and the
// footer again after the block, so a daemon killed in between leaves a disk
// that QEMU still opens (it reads the copy) but other programs, which look
// for the footer at the end, do not. The copy is put back at the end; what
// lies before it belongs to no block, since the block table is written
// last.
void RestoreVhdFooter(int fd, const QString& shown) {
    struct stat st;
    char first[512], last[512];
    auto read = [&](char* sector, off_t at) {
        return RetryOnInterrupt([&] { return ::pread(fd, sector, 512, at); }) == 512;
    };
    errno = 0;
    if (::fstat(fd, &st) != 0 || st.st_size < 1024 || !read(first, 0) ||
        !read(last, st.st_size - 512)) {
        throw SystemError(errno ? errno : EIO, QStringLiteral("Cannot read the disk image"), shown);
    }
    // Virtual PC before 2004 wrote a footer of 511 bytes.
    if (std::memcmp(last, "conectix", 8) == 0 || std::memcmp(last + 1, "conectix", 8) == 0 ||
        std::memcmp(first, "conectix", 8) != 0) {
        return;
    }
    // Whole sectors, as every block of the disk is.
    const off_t end = (st.st_size + 511) / 512 * 512;
    errno = 0;
    if (RetryOnInterrupt([&] { return ::pwrite(fd, first, 512, end); }) != 512 ||
        RetryOnInterrupt([&] { return ::fsync(fd); }) != 0) {
        throw SystemError(errno ? errno : ENOSPC,
                          QStringLiteral("Cannot put back the footer of the disk image"), shown);
    }
}

} // namespace

RawDisk::RawDisk(FileDescriptor file, const std::filesystem::path& image, bool forWriting,
                 const QString& shown)
    : file_(std::move(file)), shown_(shown), format_(DiskFormatOf(file_.get(), shown)) {
    const bool container = format_ != DiskFormat::Raw;
    if (container) {
        // What the disk names is checked before anything opens it. A VMDK
        // names its extents, and no backing file: one with a parent is
        // refused.
        if (format_ == DiskFormat::Vmdk) {
            vmdk_ = OpenVmdk(file_.get(), image, forWriting, shown_);
        } else {
            chain_ = OpenBackingChain(file_.get(), image, format_, shown_);
        }
        if (forWriting) {
            RequireNoDependents(file_.get(), image, shown_);
            RequireNoChildDisks(files(), image, format_, shown_);
        }
    }
    if (forWriting) {
        requireUnheld(container);
    }
    if (container) {
        if (forWriting && HasCheck(format_)) {
            reclaimLeaks();
        }
        if (forWriting && format_ == DiskFormat::Vpc) {
            RestoreVhdFooter(file_.get(), shown_);
        }
        if (forWriting) {
            writtenFrom_ = FileStampOf(file_.get());
        }
        openView(forWriting);
    }
}

RawDisk::~RawDisk() {
    if (!view_) {
        return;
    }
    viewFd_.reset(-1);
    const bool clean = view_->stop();
    if (clean && leftWhole_ && writtenFrom_) {
        if (const std::optional<FileStamp> now = FileStampOf(file_.get())) {
            disk_tool_memo::NoteWrittenByKorvane(*writtenFrom_, *now);
        }
    }
}

void RawDisk::requireUnheld(bool container) {
    if (!container) {
        if (const QString why = ImageInUseBesidesProcesses(file_.get(), shown_); !why.isEmpty()) {
            RefuseHeld(why);
        }
        if (!LockImage(file_.get())) {
            RefuseLockedJustNow(shown_);
        }
        // The look at every process's descriptors costs about as much as
        // the first reads of a replacement, which change nothing: it runs
        // meanwhile, and the first write waits for it.
        try {
            heldByProcess_ = std::async(std::launch::async, [fd = file_.get(), shown = shown_] {
                // Named first, before any call of its own, so that it can be
                // told apart in a debugger, in top, and by the fault tests,
                // which fail the copy's calls, not this look's.
                ::pthread_setname_np(::pthread_self(), kInUseLookThreadName);
                return ImageHeldByProcess(fd, shown, false);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the look runs here.
            heldVerdict_ = ImageHeldByProcess(file_.get(), shown_, false);
        }
        return;
    }
    if (const QString why = ImageInUse(file_.get(), shown_, true); !why.isEmpty()) {
        RefuseHeld(why);
    }
    // A machine keeps a VMDK's extents open as well as its descriptor.
    for (std::size_t i = 0; i < vmdk_.extents.size(); ++i) {
        if (const QString why = ImageInUse(vmdk_.extents[i].get(), vmdk_.shownExtents[i], true);
            !why.isEmpty()) {
            RefuseHeld(why);
        }
    }
    if (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
        RefuseLockedJustNow(shown_);
    }
}

void RawDisk::requireUnheldByProcesses() const {
    if (heldByProcess_.valid()) {
        try {
            heldVerdict_ = heldByProcess_.get();
        } catch (const std::exception& error) {
            // A look that could not end cannot show the image free, and the
            // future is spent: the verdict stays for every later write.
            heldVerdict_ = QStringLiteral("The disk image %1 may be in use: Korvane could not "
                                          "look at the programs that hold it (%2).")
                               .arg(shown_, QString::fromLocal8Bit(error.what()));
        }
    }
    if (!heldVerdict_.isEmpty()) {
        RefuseHeld(heldVerdict_);
    }
}

void RawDisk::reclaimLeaks() const {
    // 0: whole; 3: clusters that nothing uses, which a daemon killed while it
    // wrote leaves and which cost only room; 2: damaged.
    const MtoolsRunner runner(file_.get(), 0);
    // The metadata checked is the disk's own: a qcow2's backing file is
    // left unopened (QEMU would look for the name it records beside
    // /proc/self/fd/3).
    QJsonObject disk{{QStringLiteral("driver"), QString::fromLatin1(QemuDriver(format_))},
                     {QStringLiteral("file"),
                      QJsonObject{{QStringLiteral("driver"), QStringLiteral("file")},
                                  {QStringLiteral("filename"), BoundedView::kImageInDaemon}}}};
    if (format_ == DiskFormat::Qcow2) {
        disk.insert(QStringLiteral("backing"), QJsonValue(QJsonValue::Null));
    }
    const std::string named =
        "json:" + QJsonDocument(disk).toJson(QJsonDocument::Compact).toStdString();
    auto check = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"check", "-q"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        arguments.push_back(named);
        return runner.run("qemu-img", arguments);
    };
    auto fail = [&](const MtoolsResult& r, const QString& what) {
        const QString said = QString::fromStdString(r.errors + r.output).trimmed();
        throw PlatformError(
            EIO,
            QStringLiteral("The disk image %1 %2. Korvane does not write to "
                           "it.%3")
                .arg(shown_, what,
                     said.isEmpty() ? QString() : QStringLiteral(" qemu-img said: %1").arg(said)));
    };
    // A check reads all the metadata; a disk found whole, or left so by
    // Korvane's own view, is not checked again until another program
    // writes it.
    if (const std::optional<FileStamp> stamp = FileStampOf(file_.get());
        stamp && disk_tool_memo::FoundWhole(*stamp)) {
        return;
    }
    RequireQemuImg(shown_, QString::fromLatin1(FormatName(format_)));
    MtoolsResult r = check({});
    if (r.status == 3) {
        r = check({"-r", "leaks"});
    }
    if (r.status == 2) {
        fail(r, QStringLiteral("is damaged: qemu-img check finds its %1 metadata corrupt")
                    .arg(QString::fromLatin1(FormatName(format_))));
    }
    if (r.status != 0) {
        fail(
            r,
            QStringLiteral("cannot be checked: qemu-img check ended with status %1").arg(r.status));
    }
    // Stamped after the repair, which wrote the file.
    if (const std::optional<FileStamp> stamp = FileStampOf(file_.get())) {
        disk_tool_memo::NoteWhole(*stamp);
    }
}

void RawDisk::openView(bool forWriting) {
    // A VMDK's descriptor in text reaches the daemon as Korvane's copy, which
    // names the extents that follow the chain by their descriptors.
    std::vector<int> files{vmdk_.descriptor.valid() ? vmdk_.descriptor.get() : file_.get()};
    for (const DiskLink& link : chain_) {
        files.push_back(link.fd.get());
    }
    const int nodes = int(files.size());
    for (const FileDescriptor& extent : vmdk_.extents) {
        files.push_back(extent.get());
    }
    // Children first: each disk's node names its backing's. A view for
    // reading takes no lock and shares the files with whoever writes them,
    // so that browsing never keeps a machine from starting; one for writing
    // takes QEMU's locks, so that a machine started meanwhile is refused.
    // Written as JSON: a qcow2 without a backing file says so with null,
    // which the key=value form cannot.
    QStringList blockdevs;
    for (int i = nodes - 1; i >= 0; --i) {
        const bool top = i == 0;
        const DiskFormat format = top ? format_ : chain_[std::size_t(i - 1)].format;
        QJsonObject file{{QStringLiteral("driver"), QStringLiteral("file")},
                         {QStringLiteral("node-name"), QStringLiteral("file%1").arg(i)},
                         {QStringLiteral("filename"), BoundedView::DescriptorInDaemon(i)}};
        QJsonObject node{{QStringLiteral("driver"), QString::fromLatin1(QemuDriver(format))},
                         {QStringLiteral("node-name"), QStringLiteral("disk%1").arg(i)},
                         {QStringLiteral("file"), QStringLiteral("file%1").arg(i)}};
        if (format == DiskFormat::Qcow2 || format == DiskFormat::Vmdk) {
            // Never the backing that the file records: only the one checked.
            node.insert(QStringLiteral("backing"),
                        i + 1 < nodes ? QJsonValue(QStringLiteral("disk%1").arg(i + 1))
                                      : QJsonValue(QJsonValue::Null));
        }
        if (!forWriting) {
            file.insert(QStringLiteral("read-only"), true);
            file.insert(QStringLiteral("locking"), QStringLiteral("off"));
            node.insert(QStringLiteral("read-only"), true);
            node.insert(QStringLiteral("force-share"), true);
        } else if (!top) {
            file.insert(QStringLiteral("read-only"), true);
            node.insert(QStringLiteral("read-only"), true);
        }
        for (const QJsonObject& blockdev : {file, node}) {
            blockdevs << QString::fromUtf8(QJsonDocument(blockdev).toJson(QJsonDocument::Compact));
        }
    }
    try {
        view_ = std::make_unique<BoundedView>(files, blockdevs, QStringLiteral("disk0"), forWriting,
                                              shown_);
    } catch (const PlatformError& failed) {
        if (failed.number() == EBUSY) {
            const QString why = ImageInUse(file_.get(), shown_, true);
            RefuseHeld(!why.isEmpty()
                           ? why
                           : QStringLiteral("The disk image %1 is in use: another program holds "
                                            "QEMU's lock on it or on its backing file, as a "
                                            "virtual machine that runs it does. Close that "
                                            "program first.")
                                 .arg(shown_));
        }
        throw;
    }
    viewFd_.reset(RetryOnInterrupt([&] {
        return ::open(view_->path().c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    }));
    if (!viewFd_.valid()) {
        throw SystemError(errno, QStringLiteral("Cannot open the view of the disk image"), shown_);
    }
}

std::vector<int> RawDisk::files() const {
    std::vector<int> files{file_.get()};
    for (const FileDescriptor& extent : vmdk_.extents) {
        files.push_back(extent.get());
    }
    return files;
}

void RawDisk::flush() const {
    if (view_) {
        // An fsync of the view makes the daemon write the format's metadata
        // and flush the file; the file's own fsync then adds its size.
        view_->flush(viewFd_.get());
        for (std::size_t i = 0; i < vmdk_.extents.size(); ++i) {
            if (RetryOnInterrupt([&] { return ::fsync(vmdk_.extents[i].get()); }) != 0) {
                throw SystemError(errno, QStringLiteral("Cannot flush the disk image's extent"),
                                  vmdk_.shownExtents[i]);
            }
        }
        return;
    }
    if (RetryOnInterrupt([&] { return ::fsync(file_.get()); }) != 0) {
        throw SystemError(errno, QStringLiteral("Cannot flush the disk image"), shown_);
    }
}
