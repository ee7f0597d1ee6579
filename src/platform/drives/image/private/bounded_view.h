#pragma once

#include "host/file_descriptor.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class QProcess;

// A file that shows a part of a disk image, or a disk that QEMU reads, and
// nothing else: qemu-storage-daemon serves a node of its block layer over
// FUSE, on a fresh file in a fresh 0700 folder, for as long as the object
// lives. Tools without an offset option (fsck.fat) are run on it instead of
// on a copy. The daemon gets the image as an inherited descriptor, so a
// renamed or swapped path cannot redirect it, and it stops with Korvane.
class BoundedView {
  public:
    // Where the daemon finds the image: `blockdevs` name it so. The further
    // files it is handed are at DescriptorInDaemon(1), (2), ...
    static constexpr const char* kImageInDaemon = "/proc/self/fd/3";
    static QString DescriptorInDaemon(int index);

    // Starts the daemon with `files` at DescriptorInDaemon(0), (1), ... (the
    // first is the image), one --blockdev for each of `blockdevs`
    // ("driver=file,node-name=disk,filename=...") and the node `exported`
    // served on the view, and waits for the view to be mounted. `shownImage`
    // names the image in messages. Raises PlatformError where the daemon is
    // missing, fails or never mounts: EBUSY where it could not take QEMU's
    // lock on a file, which another program then holds.
    BoundedView(const std::vector<int>& files, const QStringList& blockdevs,
                const QString& exported, bool writable, const QString& shownImage);
    // The bytes [offset, offset + length) of the raw image on `imageFd`.
    static std::unique_ptr<BoundedView> OfRange(int imageFd, std::uint64_t offset,
                                                std::uint64_t length, bool writable,
                                                const QString& shownImage);
    // Stops the daemon, unmounts the view if it is left and removes its folder.
    ~BoundedView();
    BoundedView(const BoundedView&) = delete;
    BoundedView& operator=(const BoundedView&) = delete;

    const std::filesystem::path& path() const { return mountPoint_; }
    // The daemon's process, while it runs.
    qint64 processId() const;
    // What the view's writers wrote, on the image: the view's descriptor
    // `viewFd` flushed (QEMU flushes its nodes), then the image's.
    void flush(int viewFd) const;
    // Stops the daemon, as the destructor does, once: true where it ended
    // by itself on being asked, having closed its nodes cleanly.
    bool stop();

  private:
    int imageFd_;
    QString shown_;
    std::filesystem::path folder_;
    // A flock on the folder while the view lives: a folder that a killed
    // Korvane left has none, and the next view removes it.
    FileDescriptor folderLock_;
    std::filesystem::path mountPoint_;
    std::unique_ptr<QProcess> daemon_;
};
