#pragma once

#include "drive_file_system.h"
#include "fat_image.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A virtual machine's disk, as QEMU's own tools make it.
struct VmFormat {
    const char* driver;    // qemu-img's -O
    const char* options;   // its -o, or ""
    const char* extension; // the file's
    bool checkable;        // whether qemu-img check reads the format
};

// qcow2 v3 and v2, VHDX, VDI dynamic and fixed, and the dynamic VHD.
extern const VmFormat kVmFormats[6];
// VMware's kinds that Korvane edits: monolithicSparse, monolithicFlat,
// twoGbMaxExtentSparse, twoGbMaxExtentFlat.
extern const VmFormat kVmdkFormats[4];
// Every format and kind above, VMware's after the others: kVmFormats[i] is
// EditedVmFormat(i), kVmdkFormats[i] EditedVmFormat(6 + i).
const VmFormat& EditedVmFormat(int index);
constexpr int kEditedVmFormats = 10;
// "qcow2 compat=0.10"
QString Named(const VmFormat& format);

ToolResult QemuImg(const QStringList& arguments);

// Why these disks cannot be served and read here (QEMU's tools, FUSE or 7z
// missing), or "".
QString WhyVmDisksCannotBeTested();

// A drive map whose c: is a FAT disk of `kind` holding LOGO.SYS ("the old
// logo") inside a disk of `format`, and whose a: is a host folder for the
// pictures. `base`, where given, is the folder it is made in.
struct VmDiskMap {
    QTemporaryDir dir;
    ImageKind kind;
    VmFormat format;
    QString disk;

    VmDiskMap(ImageKind kind, const VmFormat& format, const QString& base = QString());
    QString path(const QString& relative) const { return dir.filePath(relative); }
    void writeHost(const QString& name, const QByteArray& bytes) const;
    DriveFileSystem files() const;
    // Of the disk's every file: a VMDK's extents lie beside it.
    QByteArray digest() const;

    // The disk as outside readers see it: QEMU's check (where it reads the
    // format) and its conversion to raw, then mtools and fsck.fat on the
    // raw disk, and 7z on the disk file itself.
    struct Seen {
        bool checked = false;   // qemu-img check exited 0, or the format has none
        bool converted = false; // qemu-img convert -O raw succeeded
        bool clean = false;     // fsck.fat -n on the raw disk
        QString said;           // what a tool that failed printed
        QStringList names;      // every entry's path, hidden ones too (mdir -a -b -/)
        QByteArray logo;        // LOGO.SYS, by mtype
        QByteArray logoBy7z;    // LOGO.SYS, by 7z from the disk file
        QByteArray also;        // the file `alsoRead` names, by mtype
        bool whole() const { return checked && converted && clean; }
    };
    // `alsoRead`: another file to read ("::LOGO.OLD"), or none.
    Seen seen(const QString& alsoRead = QString()) const;
};

QByteArray FileBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

// Lists c:'s root, or copies a:\p.bmp over c:\logo.sys where `write`: the
// two ways a test opens the drive, for reading and for writing.
void OpenTheDrive(const DriveFileSystem& files, bool write);
