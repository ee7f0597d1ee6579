/*
 * Builds a throwaway virtual disk holding a FAT volume, exposes it as c: through a folder of
 * symbolic links, and reads it back with external tools. The constructor fills a raw image,
 * converts it with qemu-img and links the result into the map folder that files() later reads. A
 * test can then change the drive through the DriveFileSystem and compare digest() before and
 * after, or call seen() for an independent reading. Both work on the temporary folder, so they
 * need the VmDiskMap to be alive.
 */
#include "vm_disk.h"

#include "map/drive_map.h"
#include "names/file_pattern.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

const VmFormat kVmFormats[6] = {
    {"qcow2", "", "qcow2", true},      {"qcow2", "compat=0.10", "qcow2", true},
    {"vhdx", "", "vhdx", true},        {"vdi", "", "vdi", true},
    {"vdi", "static=on", "vdi", true}, {"vpc", "subformat=dynamic", "vhd", false},
};

const VmFormat kVmdkFormats[4] = {
    {"vmdk", "subformat=monolithicSparse", "vmdk", true},
    {"vmdk", "subformat=monolithicFlat", "vmdk", true},
    {"vmdk", "subformat=twoGbMaxExtentSparse", "vmdk", true},
    {"vmdk", "subformat=twoGbMaxExtentFlat", "vmdk", true},
};

// The index must lie in 0 to 9, as nothing checks it here. For example, 7 gives kVmdkFormats[1],
// the monolithicFlat entry.
const VmFormat& EditedVmFormat(int index) {
    return index < 6 ? kVmFormats[index] : kVmdkFormats[index - 6];
}

QString Named(const VmFormat& format) {
    return QString::fromLatin1(format.driver) +
           (format.options[0] ? QStringLiteral(" ") + QString::fromLatin1(format.options)
                              : QString());
}

ToolResult QemuImg(const QStringList& arguments) {
    return RunTool(QStringLiteral("qemu-img"), arguments);
}

// Stops at the first obstacle, so a later one shows up only once the earlier one is resolved.
QString WhyVmDisksCannotBeTested() {
    for (const char* tool : {"qemu-img", "qemu-storage-daemon", "fusermount3", "7z"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
        }
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return QStringLiteral("FUSE cannot be used here");
    }
    return {};
}

// The X's become a unique suffix, so several maps can share one base. `dir` must stay declared
// before `disk`, because members are initialised in declaration order and the disk's path is built
// from it.
VmDiskMap::VmDiskMap(ImageKind k, const VmFormat& f, const QString& base)
    : dir(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/vm-disk-XXXXXX")
                         : base + QStringLiteral("/vm-disk-XXXXXX")),
      kind(k), format(f),
      disk(dir.filePath(QStringLiteral("old.") + QString::fromLatin1(f.extension))) {
    const QString raw = dir.filePath(QStringLiteral("made.img"));
    MakeFatImage(raw, kind);
    WriteWithMtools(VolumeOf(raw, kind), QStringLiteral("::LOGO.SYS"), "the old logo");
    QStringList convert{QStringLiteral("convert"), QStringLiteral("-f"), QStringLiteral("raw"),
                        QStringLiteral("-O"), QString::fromLatin1(f.driver)};
    if (f.options[0]) {
        convert << QStringLiteral("-o") << QString::fromLatin1(f.options);
    }
    // The source and target names go last, after any -o pair, since qemu-img takes them as
    // positional arguments.
    const ToolResult made = QemuImg(convert << raw << disk);
    if (made.status != 0) {
        qFatal("qemu-img convert failed: %s", made.output.constData());
    }
    // digest() hashes the files directly in this folder, so a leftover raw image would be counted
    // as part of the disk.
    QFile::remove(raw);
    QDir(dir.path()).mkpath(QStringLiteral("map"));
    QDir(dir.path()).mkpath(QStringLiteral("a"));
    // The link's name is the drive's name, and its target is the disk file itself for c: but a
    // folder for a:.
    QFile::link(disk, dir.filePath(QStringLiteral("map/c:")));
    QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("map/a:")));
}

void VmDiskMap::writeHost(const QString& name, const QByteArray& bytes) const {
    QFile f(dir.filePath(QStringLiteral("a/") + name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

DriveFileSystem VmDiskMap::files() const {
    return DriveFileSystem(DriveMap::Read(dir.filePath(QStringLiteral("map")).toStdString()),
                           dir.filePath(QStringLiteral("a")).toStdString());
}

// Sorting by name keeps the result repeatable, and hashing each name before its contents makes a
// renamed extent change it too. Subfolders are not entered, so pictures written to a: leave it
// unchanged.
QByteArray VmDiskMap::digest() const {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QFileInfo& file : QDir(dir.path()).entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(file.filePath());
        f.open(QIODevice::ReadOnly);
        hash.addData(file.fileName().toUtf8());
        hash.addData(&f);
    }
    return hash.result();
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

VmDiskMap::Seen VmDiskMap::seen(const QString& alsoRead) const {
    Seen s;
    const QString driver = QString::fromLatin1(format.driver);
    const QString raw = dir.filePath(QStringLiteral("seen.img"));
    QFile::remove(raw);
    // Keeps the output of failing runs only, appended in order, so `said` can hold both the
    // check's and the conversion's messages.
    auto ran = [&](const ToolResult& r) {
        if (r.status != 0) {
            s.said += QString::fromLocal8Bit(r.output);
        }
        return r.status == 0;
    };
    // A format that cannot be checked, such as vpc, passes without running the tool. A failed
    // check does not stop the conversion below.
    s.checked = !format.checkable ||
                ran(QemuImg({QStringLiteral("check"), QStringLiteral("-f"), driver, disk}));
    s.converted = ran(QemuImg({QStringLiteral("convert"), QStringLiteral("-f"), driver,
                               QStringLiteral("-O"), QStringLiteral("raw"), disk, raw}));
    // Without a raw image, `clean` stays false and the mtools results stay empty.
    if (s.converted) {
        s.clean = FsckClean(raw, kind);
        const QString volume = VolumeOf(raw, kind);
        s.logo = ReadWithMtools(volume, QStringLiteral("::LOGO.SYS"));
        if (!alsoRead.isEmpty()) {
            s.also = ReadWithMtools(volume, alsoRead);
        }
        const ToolResult listed =
            RunTool(QStringLiteral("mdir"),
                    {QStringLiteral("-a"), QStringLiteral("-b"), QStringLiteral("-/"),
                     QStringLiteral("-i"), volume, QStringLiteral("::")});
        s.names = QString::fromLocal8Bit(listed.output).split(u'\n', Qt::SkipEmptyParts);
    }
    QFile::remove(raw);
    // 7z reads each of these containers and the FAT volume inside it (through
    // an MBR too) on its own, with no help from QEMU.
    s.logoBy7z = RunTool(QStringLiteral("7z"), {QStringLiteral("e"), QStringLiteral("-so"), disk,
                                                QStringLiteral("LOGO.SYS")})
                     .output;
    return s;
}

void OpenTheDrive(const DriveFileSystem& files, bool write) {
    if (write) {
        // Needs p.bmp in the a: folder beforehand, which writeHost() can put there.
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
    } else {
        files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\")),
                        FilePattern(QStringLiteral("*.*")));
    }
}
