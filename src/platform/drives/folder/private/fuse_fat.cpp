/*
 * Stops a write before it starts when the target folder lies on a FAT disk served through FUSE.
 * The check goes from cheap to costly: the folder's file system type first, then the mount table,
 * searched by device number for the entry that tells which format the driver serves. A refusal is
 * a PlatformError carrying EROFS, whose text ends with commands built from that same entry; a
 * normal return lets the caller go on.
 */
#include "fuse_fat.h"

#include "host/mount_table.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <vector>

namespace {

// Compared with statfs's f_type, which is the same for FUSE drivers of different formats, so a
// match alone does not mean FAT.
constexpr unsigned long FuseMagic = 0x65735546;

// What to do instead: unmount the disk and map the file it was mounted from.
// FUSE drivers often give their own name as the source, not the image's.
QString WhatToDoInstead(const MountEntry& mount, const std::filesystem::path& mapEntry) {
    const QString mountPoint = ShellQuoted(TextFromHostPath(mount.mountPoint));
    struct stat st;
    // A source such as "fusefat" fails the leading "/" test, and the message then shows the
    // placeholder path.
    const bool imageKnown =
        !mount.source.empty() && mount.source[0] == '/' && ::stat(mount.source.c_str(), &st) == 0;
    const QString image = imageKnown ? ShellQuoted(TextFromHostPath(mount.source))
                                     : QStringLiteral("/path/to/the/image");
    QString how = QStringLiteral("Unmount it (fusermount -u %1), check it (fsck.fat -n shows "
                                 "what earlier writes through FUSE did to it) and map its image "
                                 "file instead, which Korvane edits itself through mtools")
                      .arg(mountPoint);
    if (!mapEntry.empty()) {
        // With -n, an entry that already links to a folder is itself replaced, rather than a new
        // link being made inside that folder. Both paths go into one arg call, so a "%2" within
        // the first is left as it is.
        how += QStringLiteral(": ln -sfn %1 %2")
                   .arg(image, ShellQuoted(TextFromHostPath(mapEntry.native())));
    } else {
        how += imageKnown ? QStringLiteral(", as a drive of its own (%1)").arg(image)
                          : QStringLiteral(", as a drive of its own");
    }
    return how + u'.';
}

} // namespace

void RefuseFatThroughFuse(int folderFd, const QString& shownDestination,
                          const std::filesystem::path& mapEntry,
                          const std::filesystem::path& mountTable) {
    // Only a folder that FUSE serves has the mount table read.
    struct statfs fs;
    struct stat st;
    if (::fstatfs(folderFd, &fs) != 0 || static_cast<unsigned long>(fs.f_type) != FuseMagic ||
        ::fstat(folderFd, &st) != 0) {
        return;
    }
    const QString cannot =
        QStringLiteral("Cannot write %1: ").arg(PathForMessage(shownDestination));
    std::vector<MountEntry> mounts;
    try {
        mounts = ReadMountTable(mountTable);
    } catch (const PlatformError& error) {
        // Without the table, a FUSE mount may be a FAT one: a copy that may
        // damage the disk is not made on a guess.
        throw PlatformError(EROFS,
                            cannot +
                                QStringLiteral("it lies on a FUSE mount, and Korvane cannot "
                                               "tell whether that is a FAT disk, which "
                                               "some FUSE drivers damage when they write. ") +
                                error.description());
    }
    // Looked up by device rather than by path, so the answer concerns the very folder that is held
    // open.
    const MountEntry* mount = MountOfDevice(mounts, st.st_dev);
    if (!mount || !IsFatThroughFuse(*mount)) {
        return;
    }
    // "fuse.fusefat" is shown as "fusefat"; without a dot, find gives npos, npos + 1 wraps to 0
    // and the whole type is shown.
    throw PlatformError(
        EROFS,
        cannot +
            QStringLiteral("it is on a FAT disk mounted through FUSE (%1 on %2), and that "
                           "FUSE driver damages FAT file systems when it writes: it stores "
                           "names wrongly (short names such as ~1, which the old system "
                           "cannot find) and gives one cluster to more than one file. "
                           "Korvane only reads such a disk. ")
                .arg(QString::fromStdString(mount->fsType.substr(mount->fsType.find('.') + 1)),
                     PathForMessage(TextFromHostPath(mount->mountPoint))) +
            WhatToDoInstead(*mount, mapEntry));
}
