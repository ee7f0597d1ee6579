#include "drive_file_system.h"
#include "fat_mount.h"
#include "fuse_fat.h"
#include "host/file_descriptor.h"
#include "map/drive_map.h"
#include "platform_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

// A FAT disk mounted through FUSE (fusefat) is read like any folder, and
// never written: that driver stores new names wrongly and lets files share
// clusters. The tests' own switch lets the copies through, as the FAT runs
// of the copy, fault and kill tests need.
class TestFuseFat : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FatMount> fat_;

    fs::path path(const QString& relative) const {
        return fs::path(dir_->filePath(relative).toStdString());
    }
    QString image() const { return dir_->filePath(QStringLiteral("card.img")); }
    void write(const QString& relative, const QByteArray& bytes) const {
        QFile file(dir_->filePath(relative));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray read(const QString& relative) const {
        QFile file(dir_->filePath(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QByteArray imageHash() const {
        QFile file(image());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    }
    QStringList entries(const QString& relative) const {
        return QDir(dir_->filePath(relative))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDir::Name);
    }
    // A file's bytes as the drive gives them, or "<unread>".
    static QByteArray ReadThrough(const DriveFileSystem& drives, const QString& drivePath) {
        const OpenedFile opened = drives.OpenForReading(drivePath);
        QFile file;
        return file.open(opened.fd.get(), QIODevice::ReadOnly) ? file.readAll()
                                                               : QByteArray("<unread>");
    }
    DriveFileSystem files(bool allowFuseFatWrites) const {
        return DriveFileSystem(DriveMap::Read(path(QStringLiteral("map"))), path(QString()),
                               DriveOptions{.allowFuseFatWrites = allowFuseFatWrites});
    }

    // The FAT image is mounted at host/card; c: is the mount itself, d: the
    // folder the mount point is in, with a link into the mount beside it,
    // and e: a plain folder with the picture to install.
    static QStringList destinations() {
        return {QStringLiteral("c:\\logo.sys"), QStringLiteral("c:\\windows\\logow.sys"),
                QStringLiteral("d:\\card\\logo.sys"), QStringLiteral("d:\\tocard\\logow.sys")};
    }

  private slots:
    void initTestCase() {
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        for (const char* folder : {"map", "host/card", "pictures"}) {
            QVERIFY(QDir().mkpath(dir_->filePath(QString::fromLatin1(folder))));
        }
        // A floppy: fusefat leaves FAT16's second FAT entry as mtools refuses it.
        fat_ = std::make_unique<FatMount>(image(), dir_->filePath(QStringLiteral("host/card")),
                                          1440, FatMount::Type::Fat12);
        QVERIFY2(fat_->mounted(), qPrintable(fat_->error()));
        QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("host/card/WINDOWS"))));
        write(QStringLiteral("host/card/WINDOWS/LOGOW.SYS"), "old screen");
        write(QStringLiteral("pictures/sun.bmp"), "sun");
        fs::create_symlink("card/WINDOWS", path(QStringLiteral("host/tocard")));
        fs::create_symlink(path(QStringLiteral("host/card")), path(QStringLiteral("map/c:")));
        fs::create_symlink(path(QStringLiteral("host")), path(QStringLiteral("map/d:")));
        fs::create_symlink(path(QStringLiteral("pictures")), path(QStringLiteral("map/e:")));
    }

    void cleanup() {
        fat_.reset();
        dir_.reset();
    }

    // Wherever the copy would land on the mount, it is refused before a byte
    // is written, and the message says why and what to do instead.
    void aCopyOntoTheMountIsRefused_data() {
        QTest::addColumn<QString>("destination");
        for (const QString& destination : destinations()) {
            QTest::newRow(qPrintable(destination)) << destination;
        }
    }
    void aCopyOntoTheMountIsRefused() {
        QFETCH(QString, destination);
        // The map's entry to point at the image, where the disk is the
        // drive's own; d: only passes into it.
        const QString entry = destination.startsWith(u'c')
                                  ? QStringLiteral("ln -sfn /path/to/the/image ") +
                                        ShellQuoted(dir_->filePath(QStringLiteral("map/c:")))
                                  : QString();
        const QByteArray before = imageHash();
        QVERIFY(!before.isEmpty());
        const QStringList root = entries(QStringLiteral("host/card"));
        const QStringList windows = entries(QStringLiteral("host/card/WINDOWS"));
        try {
            files(false).CopyFile(QStringLiteral("e:\\sun.bmp"), destination);
            QFAIL("the copy onto FAT through FUSE was made");
        } catch (const PlatformError& error) {
            const QString told = error.description();
            QCOMPARE(error.number(), EROFS);
            for (const QString& part :
                 {QStringLiteral("mounted through FUSE"), QStringLiteral("fusefat"),
                  QStringLiteral("damages FAT file systems"), QStringLiteral("short names"),
                  QStringLiteral("one cluster to more than one file"), QStringLiteral("Unmount it"),
                  QStringLiteral("fsck.fat -n"), QStringLiteral("map its image file"),
                  QStringLiteral("mtools")}) {
                QVERIFY2(told.contains(part),
                         qPrintable(part + QStringLiteral(" is missing from: ") + told));
            }
            if (entry.isEmpty()) {
                QVERIFY2(!told.contains(QStringLiteral("ln -sfn")) &&
                             told.contains(QStringLiteral("as a drive of its own")),
                         qPrintable(told));
            } else {
                QVERIFY2(told.contains(entry), qPrintable(told));
            }
        }
        QCOMPARE(imageHash(), before);
        QCOMPARE(entries(QStringLiteral("host/card")), root);
        QCOMPARE(entries(QStringLiteral("host/card/WINDOWS")), windows);
        QCOMPARE(read(QStringLiteral("host/card/WINDOWS/LOGOW.SYS")), QByteArray("old screen"));
    }

    // What the message tells the user to do, done: the disk unmounted and its
    // image mapped instead, the copy goes in.
    void theAdviceWorks() {
        QString told;
        try {
            files(false).CopyFile(QStringLiteral("e:\\sun.bmp"), QStringLiteral("c:\\logo.sys"));
        } catch (const PlatformError& error) {
            told = error.description();
        }
        const qsizetype link = told.indexOf(QStringLiteral("ln -sfn "));
        QVERIFY2(told.contains(QStringLiteral("fusermount -u ")) && link >= 0, qPrintable(told));
        QString command = told.mid(link);
        command.chop(1); // the full stop
        command.replace(QStringLiteral("/path/to/the/image"), image());
        QVERIFY2(fat_->unmount(), qPrintable(fat_->error()));
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}), 0);
        try {
            const DriveFileSystem drives = files(false);
            drives.CopyFile(QStringLiteral("e:\\sun.bmp"), QStringLiteral("c:\\logo.sys"));
            QCOMPARE(drives.LookUpName(QStringLiteral("c:\\logo.sys")), QStringLiteral("LOGO.SYS"));
            QCOMPARE(ReadThrough(drives, QStringLiteral("c:\\logo.sys")), QByteArray("sun"));
        } catch (const PlatformError& error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    // What the mount table says of the folder's device decides: a FUSE mount
    // that is not FAT is written, and where the table cannot be read a FUSE
    // folder is not written on a guess. A folder that FUSE does not serve
    // never has the table read.
    void theMountTableDecides_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("type");    // the mount's type in the table; "" for no table
        QTest::addColumn<QString>("refused"); // a part of the message, "" where written
        const QString card = QStringLiteral("host/card");
        QTest::newRow("fusefat") << card << QStringLiteral("fuse.fusefat")
                                 << QStringLiteral("mounted through FUSE");
        QTest::newRow("a block device")
            << card << QStringLiteral("fuseblk.fusefat") << QStringLiteral("mounted through FUSE");
        QTest::newRow("sshfs") << card << QStringLiteral("fuse.sshfs") << QString();
        QTest::newRow("exFAT") << card << QStringLiteral("fuse.exfat") << QString();
        QTest::newRow("no table") << card << QString() << QStringLiteral("cannot tell");
        QTest::newRow("not FUSE, no table") << QStringLiteral("pictures") << QString() << QString();
    }
    void theMountTableDecides() {
        QFETCH(QString, folder);
        QFETCH(QString, type);
        QFETCH(QString, refused);
        const FileDescriptor fd(::open(path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        QVERIFY(fd.valid());
        struct stat st;
        QCOMPARE(::fstat(fd.get(), &st), 0);
        const fs::path table = path(QStringLiteral("mountinfo"));
        if (!type.isEmpty()) {
            write(QStringLiteral("mountinfo"),
                  QStringLiteral("38 35 %1:%2 / %3 rw - %4 fusefat rw\n")
                      .arg(major(st.st_dev))
                      .arg(minor(st.st_dev))
                      .arg(dir_->filePath(folder), type)
                      .toUtf8());
        }
        try {
            RefuseFatThroughFuse(fd.get(), QStringLiteral("c:\\logo.sys"), {}, table);
            QVERIFY2(refused.isEmpty(), "written");
        } catch (const PlatformError& error) {
            QCOMPARE(error.number(), EROFS);
            QVERIFY2(!refused.isEmpty() && error.description().contains(refused),
                     qPrintable(error.description()));
        }
    }

    // Reading is untouched: the mount is listed, previewed, and copied from.
    void theMountIsStillRead() {
        try {
            const DriveFileSystem drives = files(false);
            QCOMPARE(drives.ListSubdirectories(drives.Resolve(QStringLiteral("c:\\"))),
                     QStringList{QStringLiteral("WINDOWS")});
            QCOMPARE(drives.LookUpName(QStringLiteral("c:\\windows\\logow.sys")),
                     QStringLiteral("LOGOW.SYS"));
            QCOMPARE(ReadThrough(drives, QStringLiteral("c:\\windows\\logow.sys")),
                     QByteArray("old screen"));
            const QByteArray before = imageHash();
            drives.CopyFile(QStringLiteral("d:\\tocard\\logow.sys"),
                            QStringLiteral("e:\\logow.old"));
            QCOMPARE(read(QStringLiteral("pictures/logow.old")), QByteArray("old screen"));
            QCOMPARE(imageHash(), before);
        } catch (const PlatformError& error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    // With the tests' switch, each of those copies lands, and the image
    // changes with it: the unchanged image above is no accident of a cache.
    void theTestsSwitchLetsTheCopyThrough_data() { aCopyOntoTheMountIsRefused_data(); }
    void theTestsSwitchLetsTheCopyThrough() {
        QFETCH(QString, destination);
        const QByteArray before = imageHash();
        try {
            const DriveFileSystem drives = files(true);
            drives.CopyFile(QStringLiteral("e:\\sun.bmp"), destination);
            QVERIFY(imageHash() != before);
            QCOMPARE(ReadThrough(drives, destination), QByteArray("sun"));
        } catch (const PlatformError& error) {
            QFAIL(qPrintable(error.description()));
        }
    }

    // The disk is still found among the mounts and offered as a drive, which
    // is read and not written; the message names the map entry to make.
    void theFoundDiskIsListedAndReadOnly() {
        // Now an old PC's system drive, which other tests must not see
        // mounted (the tests share a lock on such mounts).
        write(QStringLiteral("host/card/IO.SYS"), "");
        const fs::path noMap = path(QStringLiteral("no-map"));
        const DriveFileSystem drives(DriveMap::Read(noMap, "/proc/self/mountinfo"),
                                     path(QString()));
        const auto& found = drives.map().drives();
        const auto card = std::find_if(found.begin(), found.end(), [&](const MappedDrive& drive) {
            return drive.root == path(QStringLiteral("host/card"));
        });
        QVERIFY2(card != found.end(), "the FAT disk mounted through FUSE is not listed");
        QVERIFY2(card->origin.contains(QStringLiteral("found")), qPrintable(card->origin));
        const QString letter = card->driveText();
        QCOMPARE(drives.LookUpName(letter + QStringLiteral("\\io.sys")), QStringLiteral("IO.SYS"));
        const QByteArray before = imageHash();
        try {
            drives.CopyFile(
                QStringLiteral("z:") +
                    dir_->filePath(QStringLiteral("pictures/sun.bmp")).replace(u'/', u'\\'),
                letter + QStringLiteral("\\logo.sys"));
            QFAIL("the copy onto the found disk was made");
        } catch (const PlatformError& error) {
            const QString entry = QString::fromStdString((noMap / (letter.toStdString())).string());
            QVERIFY2(error.description().contains(QStringLiteral("ln -sfn ")) &&
                         error.description().contains(entry),
                     qPrintable(error.description()));
        }
        QCOMPARE(imageHash(), before);
    }
};

QTEST_GUILESS_MAIN(TestFuseFat)
#include "test_fuse_fat.moc"
