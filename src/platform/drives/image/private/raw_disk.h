#pragma once

#include "bounded_view.h"
#include "disk_chain.h"
#include "disk_format.h"
#include "host/file_descriptor.h"
#include "host/file_stamp.h"
#include "vmdk_disk.h"

#include <QString>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>

// A disk file as the raw disk that it holds, for one drive operation: the
// file itself where it is raw, else the view that qemu-storage-daemon
// serves of it, with QEMU's driver for its format named (never probed) and
// its backing files handed over read-only. A view for reading is
// read-only, takes no lock and reads a disk that a running machine holds as
// it stands; only a view for writing can write.
class RawDisk {
  public:
    // `file` is the map's file `image`, opened as `forWriting` says. For
    // writing, nobody else may hold the file: Korvane locks it for as long
    // as the disk is open (on a container with a flock alone, since QEMU
    // takes its own locks and an OFD lock of Korvane's would refuse them),
    // and a container's leaked clusters, which a killed daemon leaves, are
    // reclaimed first. Raises PlatformError naming `shown`; for a raw
    // image, a FUSE server that holds it is told by
    // requireUnheldByProcesses instead, once the look at the processes ends.
    RawDisk(FileDescriptor file, const std::filesystem::path& image, bool forWriting,
            const QString& shown);
    // Stops the view; see noteLeftWhole.
    ~RawDisk();
    RawDisk(RawDisk&&) = default;
    // None: the look at the processes must end before the file it reads is
    // closed, which an assignment, member by member, would not wait for.
    RawDisk& operator=(RawDisk&&) = delete;

    // The raw disk: the file, or the view.
    int fd() const { return viewFd_.valid() ? viewFd_.get() : file_.get(); }
    // The disk file and a VMDK's extents.
    std::vector<int> files() const;
    // What was written to fd() reaches the disk file, metadata and all.
    void flush() const;
    // Korvane's write left the disk as it means to (the FAT layer's own
    // judgement): once the view for writing stops cleanly, what QEMU's tools
    // found of the disk before is kept for the file as the write left it,
    // so that the next operation need not run them again.
    void noteLeftWhole(bool whole) const { leftWhole_ = whole; }

    // Raises PlatformError (EBUSY) where a process holds the image for
    // writing (a FUSE server of it): called before every write, since for
    // a raw image that look runs while the first reads do.
    void requireUnheldByProcesses() const;

  private:
    void requireUnheld(bool container);
    void reclaimLeaks() const;
    void openView(bool forWriting);

    FileDescriptor file_;
    QString shown_;
    DiskFormat format_ = DiskFormat::Raw;
    std::vector<DiskLink> chain_;
    VmdkFiles vmdk_;
    std::unique_ptr<BoundedView> view_;
    FileDescriptor viewFd_;
    // The disk file as the view for writing found it, checked.
    std::optional<FileStamp> writtenFrom_;
    // A note, not a state of the disk: set through const volumes.
    mutable bool leftWhole_ = false;
    // The look at the processes, while it runs, then what it found. Last,
    // so that it ends before the file it looks for is closed.
    mutable std::future<QString> heldByProcess_;
    mutable QString heldVerdict_;
};
