/*
 * Builds FAT disk images with the real formatters, moves files in and out through mtools, and
 * checks volumes with fsck.fat. MakeFatImage formats a bare volume, wraps one in an MBR disk or
 * appends a VHD footer, then adds the WINDOWS folder through the address VolumeOf gives. Must ends
 * the test program when a tool reports failure. Files meant for another process are flushed or
 * closed before it starts.
 */
#include "fat_image.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <unistd.h>

namespace {

// Sector 2048 of 512 bytes is byte 1048576. The partition entry, the mtools offset and the copy
// for fsck.fat all depend on this one start.
constexpr quint32 kMbrSector = 2048;
constexpr qint64 kMbrStart = kMbrSector * 512;

void Must(const QString& program, const QStringList& arguments) {
    const ToolResult r = RunTool(program, arguments);
    if (r.status != 0) {
        qFatal("%s failed: %s", qPrintable(program), r.output.constData());
    }
}

// Fills from the last byte backwards: 0x10000 in 4 bytes at 12 gives 00 01 00 00. The footer must
// already reach at + bytes.
void BigEndian(QByteArray& footer, int at, quint64 value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) {
        footer[at + i] = char(value & 0xff);
    }
}

} // namespace

// The tests' own mtools calls see none of the settings that tests set to
// show that Korvane ignores them.
QProcessEnvironment PlainEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(QStringLiteral("MTOOLS"))) {
            environment.remove(name);
        }
    }
    return environment;
}

// Standard error is merged in so that Must can show a tool's complaint. A crash gives -1, so it
// never passes for status 0.
ToolResult RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(PlainEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(-1);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

QString WhyNoImageView() {
    if (QStandardPaths::findExecutable(QStringLiteral("qemu-storage-daemon")).isEmpty()) {
        return QStringLiteral("qemu-storage-daemon is not installed (qemu-system-common)");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty() ||
        ::access("/dev/fuse", R_OK | W_OK) != 0) {
        return QStringLiteral("no FUSE for this user here (fuse3, /dev/fuse)");
    }
    return {};
}

QString WhyKindCannotBeWritten(ImageKind kind) {
    return kind == ImageKind::MbrFat16 || kind == ImageKind::FixedVhd ? WhyNoImageView()
                                                                      : QString();
}

// An MBR image becomes path@@1048576. A fixed VHD needs no offset, since its volume starts at byte
// 0 and the footer comes last.
QString VolumeOf(const QString& path, ImageKind kind) {
    return kind == ImageKind::MbrFat16 ? path + QStringLiteral("@@%1").arg(kMbrStart) : path;
}

void MakeFatImage(const QString& path, ImageKind kind) {
    // mkfs.fat -C refuses a file that already exists.
    QFile::remove(path);
    switch (kind) {
    case ImageKind::Fat12Floppy:
        Must(QStringLiteral("mformat"),
             {QStringLiteral("-C"), QStringLiteral("-f"), QStringLiteral("1440"),
              QStringLiteral("-v"), QStringLiteral("FLOPPY"), QStringLiteral("-i"), path,
              QStringLiteral("::")});
        break;
    case ImageKind::Fat16:
    case ImageKind::FixedVhd:
        Must(QStringLiteral("mkfs.fat"),
             {QStringLiteral("-C"), QStringLiteral("-F"), QStringLiteral("16"),
              QStringLiteral("-n"), QStringLiteral("OLDPC"), path, QStringLiteral("32768")});
        break;
    // One-sector clusters bring 70000 KiB well above the 65525 clusters FAT32 needs.
    case ImageKind::Fat32:
        Must(QStringLiteral("mkfs.fat"),
             {QStringLiteral("-C"), QStringLiteral("-F"), QStringLiteral("32"),
              QStringLiteral("-s"), QStringLiteral("1"), path, QStringLiteral("70000")});
        break;
    case ImageKind::MbrFat16: {
        const QByteArray volume =
            FormattedVolume(QStringLiteral("mkfs.fat"), {"-C", "-F", "16", "IMAGE", "32768"});
        // One partition, FAT16 (0x06), active, at sector 2048.
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        // The 32768 KiB volume is 65536 sectors, so the partition runs to the end of a 33 MiB
        // disk. Leaving this block closes the file before mmd opens it.
        out.write(MbrDisk(kMbrStart + volume.size(),
                          {{0x80, 0x06, kMbrSector, quint32(volume.size() / 512)}},
                          {{kMbrSector, volume}}));
        break;
    }
    }
    if (kind == ImageKind::FixedVhd) {
        QFile out(path);
        out.open(QIODevice::ReadWrite | QIODevice::Append);
        // Taken before the footer is appended, so both size fields count the volume alone:
        // 33554432 bytes.
        const quint64 size = quint64(out.size());
        QByteArray footer(512, '\0');
        footer.replace(0, 8, "conectix");
        BigEndian(footer, 8, 2, 4);        // features
        BigEndian(footer, 12, 0x10000, 4); // version
        BigEndian(footer, 16, ~0ull, 8);   // no data offset: fixed
        BigEndian(footer, 40, size, 8);    // original size
        BigEndian(footer, 48, size, 8);    // current size
        BigEndian(footer, 60, 2, 4);       // disk type: fixed
        out.write(footer);
    }
    Must(QStringLiteral("mmd"),
         {QStringLiteral("-i"), VolumeOf(path, kind), QStringLiteral("::WINDOWS")});
}

bool FsckClean(const QString& path, ImageKind kind) {
    if (kind != ImageKind::MbrFat16) {
        return RunTool(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), path}).status == 0;
    }
    // fsck.fat takes no offset, so everything from the partition start to the end of the file is
    // copied out for it.
    QFile in(path);
    in.open(QIODevice::ReadOnly);
    in.seek(kMbrStart);
    QTemporaryFile volume;
    volume.open();
    volume.write(in.readAll());
    volume.flush();
    return RunTool(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), volume.fileName()}).status ==
           0;
}

// Standard error stays apart here, unlike in RunTool, so that mtype's messages cannot mix with the
// file's bytes.
QByteArray ReadWithMtools(const QString& volume, const QString& file) {
    QProcess process;
    process.setProcessEnvironment(PlainEnvironment());
    process.start(QStringLiteral("mtype"), {QStringLiteral("-i"), volume, file});
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

void WriteWithMtools(const QString& volume, const QString& file, const QByteArray& bytes) {
    QTemporaryFile source;
    source.open();
    source.write(bytes);
    source.flush();
    Must(QStringLiteral("mcopy"),
         {QStringLiteral("-o"), QStringLiteral("-i"), volume, source.fileName(), file});
}

QByteArray FormattedVolume(const QString& program, QStringList arguments) {
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("volume.img"));
    // Only an argument that is exactly IMAGE is replaced. The temporary folder goes on return, so
    // the bytes are read before that.
    std::replace(arguments.begin(), arguments.end(), QStringLiteral("IMAGE"), image);
    Must(program, arguments);
    QFile made(image);
    if (!made.open(QIODevice::ReadOnly)) {
        qFatal("%s made no image", qPrintable(program));
    }
    return made.readAll();
}

QByteArray MbrDisk(qint64 bytes, const std::vector<MbrEntry>& entries,
                   const std::vector<std::pair<quint32, QByteArray>>& volumes) {
    QByteArray disk(bytes, '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entry 1 starts at 462, and four entries fill the table up to the signature at 510. The
        // cylinder-head-sector fields stay zero; the start and length in sectors locate the
        // partition.
        char* e = disk.data() + 446 + 16 * i;
        e[0] = char(entries[i].boot);
        e[4] = char(entries[i].type);
        qToLittleEndian(entries[i].start, e + 8);
        qToLittleEndian(entries[i].sectors, e + 12);
    }
    disk[510] = char(0x55);
    disk[511] = char(0xAA);
    for (const auto& [sector, volume] : volumes) {
        const qint64 at = qint64(sector) * 512;
        // A four-sector volume at sector 2 of a four-sector disk gets 1024 bytes of room.
        // Replacing equal lengths keeps the disk's size.
        const qint64 room = std::min<qint64>(volume.size(), disk.size() - at);
        disk.replace(at, room, volume.left(room));
    }
    return disk;
}
