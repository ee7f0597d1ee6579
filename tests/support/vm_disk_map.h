#pragma once

// A FAT disk inside a virtual machine's disk file, made with QEMU's own
// tools, on a drive map of its own; and the outside readers that check it.

#include "drive_file_system.h"
#include "fat_image.h"
#include "map/drive_map.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

// A virtual machine's disk, as QEMU's own tools make it.
struct Format {
    const char* driver;    // qemu-img's -O
    const char* options;   // its -o, or ""
    const char* extension; // the file's
    bool checkable;        // whether qemu-img check reads the format
};

inline const Format kFormats[] = {
    {"qcow2", "", "qcow2", true},
    {"qcow2", "compat=0.10", "qcow2", true},
    {"vhdx", "", "vhdx", true},
    {"vdi", "", "vdi", true},
    {"vdi", "static=on", "vdi", true},
    {"vpc", "subformat=dynamic", "vhd", false},
    {"vmdk", "subformat=monolithicSparse", "vmdk", true},
    {"vmdk", "subformat=monolithicFlat", "vmdk", true},
    {"vmdk", "subformat=twoGbMaxExtentSparse", "vmdk", true},
    {"vmdk", "subformat=twoGbMaxExtentFlat", "vmdk", true},
};

inline QString Named(const Format& format) {
    return QString::fromLatin1(format.driver) +
           (format.options[0] ? QStringLiteral(" ") + QString::fromLatin1(format.options)
                              : QString());
}

inline ToolResult QemuImg(const QStringList& arguments) {
    return RunTool(QStringLiteral("qemu-img"), arguments);
}

// A drive map whose c: is a FAT disk of `kind` inside a disk of `format`,
// and whose a: is a host folder with the pictures.
struct VmDiskMap {
    QTemporaryDir dir;
    ImageKind kind;
    Format format;
    QString disk;

    VmDiskMap(ImageKind k, const Format& f)
        : kind(k), format(f),
          disk(dir.filePath(QStringLiteral("old.") + QString::fromLatin1(f.extension))) {
        const QString raw = dir.filePath(QStringLiteral("made.img"));
        MakeFatImage(raw, kind);
        WriteWithMtools(VolumeOf(raw, kind), QStringLiteral("::LOGO.SYS"), "the old logo");
        QStringList convert{QStringLiteral("convert"), QStringLiteral("-f"), QStringLiteral("raw"),
                            QStringLiteral("-O"), QString::fromLatin1(f.driver)};
        if (f.options[0]) {
            convert << QStringLiteral("-o") << QString::fromLatin1(f.options);
        }
        const ToolResult made = QemuImg(convert << raw << disk);
        if (made.status != 0) {
            qFatal("qemu-img convert failed: %s", made.output.constData());
        }
        QFile::remove(raw);
        QDir(dir.path()).mkpath(QStringLiteral("map"));
        QDir(dir.path()).mkpath(QStringLiteral("a"));
        QFile::link(disk, dir.filePath(QStringLiteral("map/c:")));
        QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("map/a:")));
    }
    void writeHost(const QString& name, const QByteArray& bytes) const {
        QFile f(dir.filePath(QStringLiteral("a/") + name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    DriveFileSystem files() const {
        return DriveFileSystem(DriveMap::Read(dir.filePath(QStringLiteral("map")).toStdString()),
                               dir.filePath(QStringLiteral("a")).toStdString());
    }
    // Of the disk's every file: a VMDK's extents lie beside it.
    QByteArray digest() const {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files, QDir::Name)) {
            QFile f(file.filePath());
            f.open(QIODevice::ReadOnly);
            hash.addData(file.fileName().toUtf8());
            hash.addData(f.readAll());
        }
        return hash.result();
    }
    // The disk as an outside reader sees it: converted to raw by qemu-img,
    // the file read and the volume checked by mtools and fsck.fat.
    struct Seen {
        bool whole = false; // qemu-img check (where it reads the format) and fsck.fat -n
        QByteArray logo;
    };
    Seen seen() const {
        Seen s;
        const QString raw = dir.filePath(QStringLiteral("seen.img"));
        QFile::remove(raw);
        const bool checked =
            !format.checkable || QemuImg({QStringLiteral("check"), QStringLiteral("-f"),
                                          QString::fromLatin1(format.driver), disk})
                                         .status == 0;
        const bool converted = QemuImg({QStringLiteral("convert"), QStringLiteral("-f"),
                                        QString::fromLatin1(format.driver), QStringLiteral("-O"),
                                        QStringLiteral("raw"), disk, raw})
                                   .status == 0;
        s.whole = checked && converted && FsckClean(raw, kind);
        s.logo = ReadWithMtools(VolumeOf(raw, kind), QStringLiteral("::LOGO.SYS"));
        QFile::remove(raw);
        return s;
    }
};

// Why these disks cannot be made and opened here (the test then skips), or
// "" where they can.
inline QString MissingForVmDisks() {
    for (const char* tool : {"qemu-img", "qemu-storage-daemon", "fusermount3"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        }
    }
    return ::access("/dev/fuse", R_OK | W_OK) == 0 ? QString()
                                                   : QStringLiteral("FUSE cannot be used here");
}

inline QByteArray FileBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}
