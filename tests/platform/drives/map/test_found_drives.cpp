#include "fat_image.h"
#include "fat_mount.h"
#include "fixture_drive.h"
#include "found_drives.h"
#include "host/mount_table.h"
#include "platform_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <linux/msdos_fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

// Old-PC system drives found among the mounts, lettered after the map, and
// the drive C that a first run explains how to get.
class TestFoundDrives : public QObject {
    Q_OBJECT

    std::unique_ptr<FixtureDrive> fixture_;
    const QString workingFolder_ = QDir::currentPath();

    // A folder that looks like an old PC's system drive.
    fs::path systemDrive(const QString& name, const char* systemFile = "IO.SYS") const {
        fixture_->makeDirectory(name + QStringLiteral("/Windows"));
        fixture_->write(name + QStringLiteral("/") + QString::fromLatin1(systemFile), "");
        return fixture_->path(name);
    }

    static std::string Escaped(const std::string& path) {
        std::string out;
        for (char c : path) {
            if (c == ' ' || c == '\t' || c == '\\' || c == '\n') {
                char code[5];
                std::snprintf(code, sizeof code, "\\%03o", unsigned(static_cast<unsigned char>(c)));
                out += code;
            } else {
                out += c;
            }
        }
        return out;
    }

    struct Mount {
        fs::path point;
        std::string type;
        std::string source = "/dev/sdb1";
    };

    // A mount table of the test's own, one line a mount.
    fs::path mountTable(const std::vector<Mount>& mounts) const {
        std::string text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
        int id = 30;
        for (const auto& [point, type, source] : mounts) {
            text += std::to_string(id++) + " 22 8:17 / " + Escaped(point) +
                    " rw,nosuid shared:9 master:2 - " + type + " " + Escaped(source) +
                    " rw,fmask=0022\n";
        }
        const fs::path file = fixture_->path(QStringLiteral("mountinfo"));
        fixture_->write(QStringLiteral("mountinfo"), QByteArray::fromStdString(text));
        return file;
    }

    QString letters(const DriveMap& map) const {
        QString shown;
        for (const MappedDrive& drive : map.drives()) {
            shown += QChar(drive.letter);
        }
        return shown;
    }

  private slots:
    void init() { fixture_ = std::make_unique<FixtureDrive>(); }

    // Mountinfo text as it is read: the kernel's escapes undone, and a line
    // without the fields skipped wherever it stands, the others kept.
    void readsTheMountTable_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QStringList>("mounts"); // "point | type | source"
        const QByteArray good = "36 35 98:0 / /mnt/a rw - vfat /dev/sdb1 rw\n";
        const QString goodMount = QStringLiteral("/mnt/a | vfat | /dev/sdb1");
        QTest::newRow("escapes")
            << QByteArray("36 35 98:0 /mnt1 /mnt/old\\040pc\\011x\\134y\\012z rw,noatime "
                          "master:1 - vfat /dev/sd\\040b rw\n")
            << QStringList{QStringLiteral("/mnt/old pc\tx\\y\nz | vfat | /dev/sd b")};
        QTest::newRow("no optional fields, or several")
            << QByteArray("38 35 0:52 / /media/FUSE rw - fuse.fusefat /tmp/c.img rw,user_id=0\n"
                          "39 35 8:33 / /media/b rw shared:3 master:1 propagate_from:2 "
                          "unbindable - msdos /dev/sdc1 rw\n")
            << QStringList{QStringLiteral("/media/FUSE | fuse.fusefat | /tmp/c.img"),
                           QStringLiteral("/media/b | msdos | /dev/sdc1")};
        QTest::newRow("lines without the fields")
            << good +
                   "37 35 98:0 / /short rw - \n"
                   "garbage\n"
                   "\n"
                   "40 35 98:0 / /no-separator rw vfat /dev/sdb2 rw\n"
                   "41 35 98:0 / /no-options rw - vfat /dev/sdb3\n" +
                   good
            << QStringList{goodMount, goodMount};
        // A damaged first line, even one in fstab's form, must not change how
        // the lines after it are read.
        QTest::newRow("a damaged first line")
            << "/dev/sdb1 /media/x vfat rw 0 0\n" + good + "a b c\n"
            << QStringList{goodMount};
        QTest::newRow("no line break at the end") << good.chopped(1) << QStringList{goodMount};
        QTest::newRow("a mount without a source")
            << QByteArray("42 35 0:50 / /run/x rw - tmpfs  rw\n")
            << QStringList{QStringLiteral("/run/x | tmpfs | ")};
        QTest::newRow("empty") << QByteArray() << QStringList();
    }
    void readsTheMountTable() {
        QFETCH(QByteArray, table);
        QFETCH(QStringList, mounts);
        QStringList read;
        for (const MountEntry& entry : ParseMountInfo(table.toStdString())) {
            read << QString::fromStdString(entry.mountPoint + " | " + entry.fsType + " | " +
                                           entry.source);
        }
        QCOMPARE(read, mounts);
    }

    // A table that cannot be read is an error; the map goes on without found
    // drives.
    void aMountTableThatCannotBeRead_data() {
        QTest::addColumn<QString>("table");
        QTest::newRow("missing") << QStringLiteral("no-mountinfo");
        QTest::newRow("a folder") << QStringLiteral("c");
    }
    void aMountTableThatCannotBeRead() {
        QFETCH(QString, table);
        const fs::path path = fixture_->path(table);
        try {
            (void)ReadMountTable(path);
            QFAIL("no error");
        } catch (const PlatformError& error) {
            QVERIFY(error.number() != 0);
            QVERIFY2(error.description().contains(QString::fromStdString(path.string())),
                     qPrintable(error.description()));
        }
        QCOMPARE(DriveMap::Read(fixture_->mapFolder(), path),
                 DriveMap::Read(fixture_->mapFolder()));
    }

    void knowsWhichFileSystemsAreFat_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("fat");
        QTest::addColumn<bool>("throughFuse");
        for (const char* type : {"vfat", "msdos"}) {
            QTest::newRow(type) << QString::fromLatin1(type) << true << false;
        }
        for (const char* type : {"fuse.fusefat", "fuse.fatfuse", "fuseblk.fusefat"}) {
            QTest::newRow(type) << QString::fromLatin1(type) << true << true;
        }
        for (const char* type : {"ext4", "exfat", "fuse.exfat", "fuseblk.exfat", "fuse.sshfs",
                                 "fuseblk", "fuse", "ntfs3", "fat", "fusefat", "fatfuse.x"}) {
            QTest::newRow(type) << QString::fromLatin1(type) << false << false;
        }
    }
    void knowsWhichFileSystemsAreFat() {
        QFETCH(QString, type);
        QFETCH(bool, fat);
        QFETCH(bool, throughFuse);
        QCOMPARE(IsFatFileSystem({"/x", type.toStdString(), "/dev/x"}), fat);
        QCOMPARE(IsFatThroughFuse({"/x", type.toStdString(), "/dev/x"}), throughFuse);
    }

    // A folder's mount is told by its device number, which the table gives
    // as major:minor.
    void findsTheMountOfADevice() {
        const std::vector<MountEntry> mounts =
            ParseMountInfo("36 35 8:1 / / rw - ext4 /dev/sda1 rw\n"
                           "38 36 0:52 / /media/card rw - fuse.fusefat fusefat rw\n"
                           "39 36 0:52 / /media/again rw - fuse.fusefat fusefat rw\n");
        const MountEntry* card = MountOfDevice(mounts, makedev(0, 52));
        QVERIFY(card);
        QCOMPARE(card->mountPoint, std::string("/media/card"));
        const MountEntry* disk = MountOfDevice(mounts, makedev(8, 1));
        QVERIFY(disk);
        QCOMPARE(disk->fsType, std::string("ext4"));
        QVERIFY(!MountOfDevice(mounts, makedev(0, 53)));
        // This process's own root, in the real table.
        struct stat root;
        QCOMPARE(::stat("/", &root), 0);
        const std::vector<MountEntry> real = ReadMountTable(ThisProcessMountTable());
        QVERIFY(MountOfDevice(real, root.st_dev));
    }

    // The label and the serial are read from the mount's source only where
    // that is an absolute path to an image or a block device; nothing else is
    // opened (a FIFO would hold an open up until a writer came). The source
    // is kept as the table gives it: with the serial, it tells the disk.
    void readsTheLabelOfTheSource_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("serial");
        const QString serial = QStringLiteral("0BAD-CAFE");
        QTest::newRow("a FAT image")
            << QStringLiteral("image") << QStringLiteral("OLDPC") << serial;
        QTest::newRow("an image without a label")
            << QStringLiteral("unlabelled") << QString() << serial;
        QTest::newRow("a block device")
            << QStringLiteral("loop") << QStringLiteral("OLDPC") << serial;
        QTest::newRow("a relative path") << QStringLiteral("relative") << QString() << QString();
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << QString() << QString();
        QTest::newRow("a folder") << QStringLiteral("folder") << QString() << QString();
        QTest::newRow("nothing there") << QStringLiteral("missing") << QString() << QString();
        QTest::newRow("a FUSE server's name")
            << QStringLiteral("fusefat") << QString() << QString();
    }
    void readsTheLabelOfTheSource() {
        QFETCH(QString, source);
        const fs::path drive = systemDrive(QStringLiteral("media/disk"));
        const QByteArray labelled =
            FormattedVolume(QStringLiteral("mkfs.fat"),
                            {"-C", "-F", "12", "-i", "0badcafe", "-n", "OLDPC", "IMAGE", "1440"});
        fixture_->write(QStringLiteral("oldpc.img"), labelled);
        const std::string image = fixture_->path(QStringLiteral("oldpc.img")).string();
        std::string named = image;
        QString loop;
        if (source == u"unlabelled") {
            fixture_->write(QStringLiteral("oldpc.img"),
                            FormattedVolume(QStringLiteral("mkfs.fat"),
                                            {"-C", "-F", "12", "-i", "0badcafe", "IMAGE", "1440"}));
        } else if (source == u"loop") {
            const ToolResult r = RunTool(QStringLiteral("losetup"),
                                         {"-f", "-r", "--show", QString::fromStdString(image)});
            if (r.status != 0) {
                QSKIP("no loop device can be attached here (needs root and /dev/loop*)");
            }
            loop = QString::fromLocal8Bit(r.output).trimmed();
            named = loop.toStdString();
        } else if (source == u"relative") {
            // Relative to the working folder, where the image is.
            QVERIFY(QDir::setCurrent(
                QString::fromStdString(fixture_->path(QStringLiteral(".")).string())));
            named = "oldpc.img";
        } else if (source == u"fifo") {
            named = fixture_->path(QStringLiteral("fifo")).string();
            QCOMPARE(::mkfifo(named.c_str(), 0600), 0);
        } else if (source == u"folder") {
            named = drive.string();
        } else if (source == u"missing") {
            named = image + ".gone";
        } else if (source == u"fusefat") {
            named = "fusefat";
        }
        const std::vector<FoundDrive> found =
            FindSystemDrives(mountTable({{drive, "vfat", named}}));
        QDir::setCurrent(workingFolder_);
        if (!loop.isEmpty()) {
            RunTool(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
        }
        QCOMPARE(found.size(), std::size_t(1));
        QTEST(found[0].label, "label");
        QTEST(found[0].serial, "serial");
        QCOMPARE(found[0].source, named);
    }

    // Which mounts become which drives: the map always wins, c: goes to the
    // first system drive when the map has none, the others follow in the
    // order of their mount points.
    void lettersFoundDrivesAfterTheMap() {
        const fs::path second = systemDrive(QStringLiteral("media/b disk"), "msdos.sys");
        const fs::path first = systemDrive(QStringLiteral("media/a\\disk"));
        fixture_->makeDirectory(QStringLiteral("media/plain/WINDOWS")); // no IO.SYS
        const fs::path plain = fixture_->path(QStringLiteral("media/plain"));
        const fs::path ext4 = systemDrive(QStringLiteral("media/ext4"));
        const fs::path table = mountTable({{second, "vfat"},
                                           {first, "fuse.fusefat"},
                                           {plain, "vfat"},
                                           {ext4, "ext4"},
                                           {fixture_->path(QStringLiteral("gone")), "vfat"}});
        // The fixture's map has c:; found drives take d: and e:.
        DriveMap map = DriveMap::Read(fixture_->mapFolder(), table);
        QCOMPARE(letters(map), QStringLiteral("cdez"));
        QVERIFY(map.find('d') && map.find('e'));
        QCOMPARE(map.find('d')->root, first);
        QVERIFY2(map.find('e')->origin.contains(QStringLiteral("b disk")),
                 qPrintable(map.find('e')->origin));
        QCOMPARE(DriveMap::Read(fixture_->mapFolder(), table), map); // the same each run

        // Without a map, the first found drive is c:.
        const fs::path noMap = fixture_->path(QStringLiteral("no-map"));
        map = DriveMap::Read(noMap, table);
        QCOMPARE(letters(map), QStringLiteral("cdz"));
        QVERIFY(map.find('c'));
        QCOMPARE(map.find('c')->root, first);

        // A map entry for a found disk: the map's letter only.
        fixture_->mapDrive('k', first);
        map = DriveMap::Read(fixture_->mapFolder(), table);
        QCOMPARE(letters(map), QStringLiteral("cdkz"));
        QVERIFY(map.find('d'));
        QCOMPARE(map.find('d')->root, second);
    }

    // Two mounts at one place (a card mounted over another, or the same
    // mount listed again) show one folder there: one drive, one letter.
    void aPlaceMountedTwiceIsOneDrive() {
        const fs::path point = systemDrive(QStringLiteral("media/card"));
        const fs::path table =
            mountTable({{point, "vfat", "/dev/sdb1"}, {point, "msdos", "/dev/sdc1"}});
        QCOMPARE(FindSystemDrives(table).size(), std::size_t(1));
        QCOMPARE(letters(DriveMap::Read(fixture_->path(QStringLiteral("no-map")), table)),
                 QStringLiteral("cz"));
    }

    void zStaysUnlessTheMapNamesIt() {
        fixture_->makeDirectory(QStringLiteral("empty-map"));
        QCOMPARE(letters(DriveMap::Read(fixture_->path(QStringLiteral("empty-map")))),
                 QStringLiteral("z"));
        fixture_->mapDrive('z', fixture_->path(QStringLiteral("c")));
        const DriveMap map = DriveMap::Read(fixture_->mapFolder());
        QCOMPARE(letters(map), QStringLiteral("cz"));
        QVERIFY(map.find('z'));
        QCOMPARE(map.find('z')->root, fs::canonical(fixture_->path(QStringLiteral("c"))));
    }

    // With no drive C, the error says how to get one, with a command that
    // works as given.
    void theFirstRunSaysHowToGetDriveC() {
        const fs::path map = fixture_->path(QStringLiteral("data/it's new/drives"));
        const DriveFileSystem files(DriveMap::Read(map), fixture_->path(QStringLiteral(".")));
        QString told;
        try {
            files.CopyFile(QStringLiteral("z:\\etc\\hostname"), QStringLiteral("c:\\logo.sys"));
            QFAIL("no error");
        } catch (const PlatformError& error) {
            told = error.description();
        }
        QVERIFY2(told.contains(QStringLiteral("Mount it")), qPrintable(told));
        QString command = told.mid(told.indexOf(QStringLiteral("mkdir -p")));
        const fs::path disk = systemDrive(QStringLiteral("disk"));
        command.replace(QStringLiteral("/path/to/the/disk"), QString::fromStdString(disk.string()));
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}), 0);
        const DriveMap read = DriveMap::Read(map);
        QVERIFY(read.find('c'));
        QCOMPARE(read.find('c')->root, disk);
    }

    // A real FAT image mounted through FUSE, and no map at all: it is c:, and
    // with the tests' switch that lets copies onto FUSE FAT through, an
    // install lands on it (without it, test_fuse_fat: the copy is refused).
    void aMountedFatDiskIsDriveC() {
        if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        fixture_->makeDirectory(QStringLiteral("oldpc"));
        FatMount fat(QString::fromStdString(fixture_->path(QStringLiteral("oldpc.img")).string()),
                     QString::fromStdString(fixture_->path(QStringLiteral("oldpc")).string()),
                     16 * 1024);
        QVERIFY2(fat.mounted(), qPrintable(fat.error()));
        systemDrive(QStringLiteral("oldpc"));
        fixture_->write(QStringLiteral("oldpc/LOGO.SYS"), "old logo");
        fixture_->write(QStringLiteral("c/sun.bmp"), "sun");
        // This process's own line for the mount, in a table of the test's own.
        QFile real(QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QByteArray line;
        const QByteArray point =
            QByteArray::fromStdString(fixture_->path(QStringLiteral("oldpc")).string());
        for (const QByteArray& each : real.readAll().split('\n')) {
            if (each.contains(" " + point + " ")) {
                line = each + '\n';
            }
        }
        QVERIFY2(line.contains("fuse"), line.constData());
        fixture_->write(QStringLiteral("own-mountinfo"), line);
        const DriveFileSystem files(DriveMap::Read(fixture_->path(QStringLiteral("no-map")),
                                                   fixture_->path(QStringLiteral("own-mountinfo"))),
                                    fixture_->path(QStringLiteral(".")),
                                    DriveOptions{.allowFuseFatWrites = true});
        QVERIFY(files.map().find('c'));
        QCOMPARE(files.map().find('c')->root, fixture_->path(QStringLiteral("oldpc")));
        files.CopyFile(
            QStringLiteral("z:") +
                QString::fromStdString(fixture_->path(QStringLiteral("c/sun.bmp")).string())
                    .replace(u'/', u'\\'),
            QStringLiteral("c:\\logo.sys"));
        QCOMPARE(fixture_->read(QStringLiteral("oldpc/LOGO.SYS")), QByteArray("sun"));
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\logo.sys")), QStringLiteral("LOGO.SYS"));
    }
};

QTEST_GUILESS_MAIN(TestFoundDrives)
#include "test_found_drives.moc"
