#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryFile>

// A FAT disk image made with mkfs.fat and mounted read-write with fusefat, so
// that a test reaches a real FAT file system on a machine without a vfat
// driver. The image and the mount point folder belong to the caller (usually
// both in its QTemporaryDir); the destructor unmounts.
//
// fusefat is not the kernel's vfat: it has no hard links, modes, owners,
// symlinks, O_TMPFILE or RENAME_EXCHANGE, and it is buggy where vfat is not.
// Truncating a file that is open (O_TRUNC, ftruncate) loses its clusters and
// fails the next write; every name it creates gets "~1", "~2"... as its short
// name beside the long one; it stores dates a month early; and on FAT16 it
// leaves the FAT's second entry at 0x8000, which mtools refuses unless
// MTOOLS_SKIP_CHECK=1.
class FatMount {
  public:
    enum class Type { Fat12, Fat16, Fat32 };

    // Formats imagePath, which must not exist yet, as sizeKiB KiB of the given
    // type and mounts it on mountPoint, an empty folder. mkfs.fat refuses a
    // size that gives the type too few or too many clusters (FAT16 wants at
    // least 16 MiB), and mtools misreads FAT32 below 33 MiB.
    FatMount(const QString& imagePath, const QString& mountPoint, qint64 sizeKiB,
             Type type = Type::Fat16);
    ~FatMount();
    FatMount(const FatMount&) = delete;
    FatMount& operator=(const FatMount&) = delete;

    // "" when this machine can mount an image, or a sentence saying why not.
    static QString Unavailable();

    bool mounted() const { return mounted_; }
    // Why formatting, mounting or unmounting failed; "" while nothing did.
    QString error() const { return error_; }

    // Unmounts and waits until fusefat has quit, so everything it had to write
    // is in the image. False, with error() set, if that did not go cleanly.
    bool unmount();

  private:
    bool format(qint64 sizeKiB, Type type);
    void mount();
    bool mountPointIsMounted() const;
    QString fusefatOutput();
    void stopFusefat();

    QString image_;
    QString mountPoint_;
    // fusefat's output goes to a file, not a pipe: a pipe that nobody drains
    // while the test sits in a system call would stall fusefat, and the test
    // with it.
    QTemporaryFile log_;
    QProcess fusefat_;
    bool mounted_ = false;
    QString error_;
};
