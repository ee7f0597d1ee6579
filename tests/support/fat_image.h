#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// FAT disk images made with the real tools (mformat, mkfs.fat) and read back
// with mtools, for the tests of image drives.
enum class ImageKind { Fat12Floppy, Fat16, Fat32, MbrFat16, FixedVhd };

// Why a view of part of an image, which qemu-storage-daemon serves over
// FUSE, cannot be had here, or "".
QString WhyNoImageView();
// Why a drive of `kind` cannot be written here, or "": a partition of an MBR
// disk and a VHD's data are written through such a view.
QString WhyKindCannotBeWritten(ImageKind kind);

// Makes `path` as an image of `kind` with a WINDOWS folder in it.
void MakeFatImage(const QString& path, ImageKind kind);

// Runs an mtools command (or fsck.fat) with the output and status it gives.
// `image` is "path" or "path@@offset".
struct ToolResult {
    int status = 0;
    QByteArray output;
};
ToolResult RunTool(const QString& program, const QStringList& arguments);

// mtools' "-i" argument for the volume of an image made by MakeFatImage.
QString VolumeOf(const QString& path, ImageKind kind);

// Whether fsck.fat -n finds the image's volume clean.
bool FsckClean(const QString& path, ImageKind kind);

QByteArray ReadWithMtools(const QString& volume, const QString& file);
void WriteWithMtools(const QString& volume, const QString& file, const QByteArray& bytes);

// Runs a formatter (mformat, mkfs.fat) whose arguments name the new image
// "IMAGE", and gives the bytes it made.
QByteArray FormattedVolume(const QString& program, QStringList arguments);

// One entry of an MBR's partition table.
struct MbrEntry {
    unsigned char boot = 0; // 0x80: active
    unsigned char type = 0;
    quint32 start = 0; // in sectors
    quint32 sectors = 0;
};

// An MBR disk of `bytes` bytes with `entries`, and each volume copied to the
// sector given with it (cut where the disk ends).
QByteArray MbrDisk(qint64 bytes, const std::vector<MbrEntry>& entries,
                   const std::vector<std::pair<quint32, QByteArray>>& volumes = {});
