#include "drive_file_system.h"
#include "fat_image.h"
#include "fat_listing.h"
#include "fat_mount.h"
#include "image/image_drive.h"
#include "image_in_use.h"
#include "length_change.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ImageKind)

namespace {

// A map with a: on a host folder of pictures and c: on a disk image.
struct ImageMap {
    QTemporaryDir dir;
    ImageKind kind;
    QString image;

    explicit ImageMap(ImageKind k) : kind(k), image(dir.filePath(QStringLiteral("old.img"))) {
        MakeFatImage(image, kind);
        QDir(dir.path()).mkpath(QStringLiteral("map"));
        QDir(dir.path()).mkpath(QStringLiteral("a"));
        QFile::link(image, dir.filePath(QStringLiteral("map/c:")));
        QFile::link(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("map/a:")));
    }
    void writeHost(const QString& name, const QByteArray& bytes) const {
        QFile f(dir.filePath(QStringLiteral("a/") + name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    QString volume() const { return VolumeOf(image, kind); }
    DriveFileSystem files() const {
        return DriveFileSystem(DriveMap::Read(dir.filePath(QStringLiteral("map")).toStdString()),
                               dir.filePath(QStringLiteral("a")).toStdString());
    }
    QByteArray typed(const QString& file) const {
        return RunTool(QStringLiteral("mtype"), {QStringLiteral("-i"), volume(), file}).output;
    }
    QByteArray bare(const QString& folder) const {
        return RunTool(QStringLiteral("mdir"), {QStringLiteral("-a"), QStringLiteral("-b"),
                                                QStringLiteral("-i"), volume(), folder})
            .output;
    }
};

void AddKinds() {
    QTest::addColumn<ImageKind>("kind");
    QTest::newRow("FAT12 floppy") << ImageKind::Fat12Floppy;
    QTest::newRow("FAT16") << ImageKind::Fat16;
    QTest::newRow("FAT32") << ImageKind::Fat32;
    QTest::newRow("FAT16 in an MBR disk") << ImageKind::MbrFat16;
    QTest::newRow("fixed VHD") << ImageKind::FixedVhd;
}

QByteArray Picture(int size, char fill) {
    return QByteArray(size, fill);
}

} // namespace

class TestImageDrive : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The user's own mtools settings must change nothing.
        qputenv("MTOOLS_LOWER_CASE", "1");
        qputenv("MTOOLS_NO_VFAT", "1");
    }

    void readsWhatMtoolsWrote_data() { AddKinds(); }
    void readsWhatMtoolsWrote() {
        QFETCH(ImageKind, kind);
        ImageMap map(kind);
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/logow.sys"), "shutting down");
        WriteWithMtools(map.volume(), QStringLiteral("::Long Picture Name.bmp"), "BM");
        const DriveFileSystem files = map.files();
        QCOMPARE(files.Resolve(QStringLiteral("C:\\WINDOWS\\LOGOW.SYS")).drivePath(),
                 QStringLiteral("c:\\WINDOWS\\logow.sys"));
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\windows\\logow.sys")),
                 QStringLiteral("logow.sys"));
        QCOMPARE(files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\")),
                                 FilePattern::Single(QStringLiteral("*.bmp"))),
                 QStringList{QStringLiteral("Long Picture Name.bmp")});
        QCOMPARE(files.ListSubdirectories(files.ResolveDirectory(QStringLiteral("c:\\"))),
                 QStringList{QStringLiteral("WINDOWS")});
        const OpenedFile opened = files.OpenForReading(QStringLiteral("c:\\windows\\logow.sys"));
        char buffer[64] = {};
        QCOMPARE(::read(opened.fd.get(), buffer, sizeof buffer), qint64(13));
        QCOMPARE(QByteArray(buffer), QByteArray("shutting down"));
    }

    void writesWhatMtoolsReads_data() { AddKinds(); }
    void writesWhatMtoolsReads() {
        QFETCH(ImageKind, kind);
        ImageMap map(kind);
        const QByteArray first = Picture(70000, 'a'), second = Picture(3000, 'b');
        map.writeHost(QStringLiteral("first.bmp"), first);
        map.writeHost(QStringLiteral("second.bmp"), second);
        const DriveFileSystem files = map.files();
        files.CopyFile(QStringLiteral("a:\\first.bmp"), QStringLiteral("c:\\logo.sys"));
        QVERIFY(FsckClean(map.image, kind));
        // A new file takes the 8.3 name the old system expects.
        QVERIFY(map.bare(QStringLiteral("::")).contains("::/LOGO.SYS\n"));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::LOGO.SYS")), first);
        files.CopyFile(QStringLiteral("a:\\second.bmp"), QStringLiteral("c:\\LOGO.SYS"));
        QVERIFY(FsckClean(map.image, kind));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::LOGO.SYS")), second);
        files.CopyFile(QStringLiteral("c:\\logo.sys"), QStringLiteral("c:\\windows\\logo.old"));
        QVERIFY(FsckClean(map.image, kind));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGO.OLD")), second);
        // No temporary name and no journal are left behind.
        QCOMPARE(map.bare(QStringLiteral("::")), QByteArray("::/WINDOWS/\n::/LOGO.SYS\n"));
        QCOMPARE(map.bare(QStringLiteral("::WINDOWS")), QByteArray("::/WINDOWS/LOGO.OLD\n"));
    }

    // Another program writes the picture once Korvane has opened it: mcopy
    // reads to the end, yet the image never receives another length, and
    // is left as it was, to the byte.
    void aSourceThatChangesLengthLeavesTheImageAsItWas_data() { AddLengthChanges(70000); }
    void aSourceThatChangesLengthLeavesTheImageAsItWas() {
        QFETCH(QString, destination);
        QFETCH(qint64, length);
        ImageMap map(ImageKind::Fat16);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), "old logo");
        map.writeHost(QStringLiteral("p.bmp"), Picture(70000, 'p'));
        const QString source = QStringLiteral("a:\\p.bmp");
        const DriveFileSystem files = map.files();
        const OpenedFile opened = files.OpenForReading(source);
        ChangeLength(map.dir.filePath(QStringLiteral("a/p.bmp")).toStdString(), length);
        QFile image(map.image);
        QVERIFY(image.open(QIODevice::ReadOnly));
        const QByteArray before = image.readAll();
        ImageDrive drive('c', map.image.toStdString(), map.image);
        ExpectRefusedChangedSource(drive, files.Resolve(destination), opened, source);
        image.seek(0);
        QCOMPARE(image.readAll(), before);
    }

    void marksOfFatCount() {
        ImageMap map(ImageKind::Fat16);
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGOW.OLD"), "hidden backup");
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS"), "old");
        RunTool(QStringLiteral("mattrib"), {QStringLiteral("+h"), QStringLiteral("-i"),
                                            map.volume(), QStringLiteral("::WINDOWS/LOGOW.OLD")});
        RunTool(QStringLiteral("mattrib"),
                {QStringLiteral("+s"), QStringLiteral("+r"), QStringLiteral("-i"), map.volume(),
                 QStringLiteral("::WINDOWS/LOGOW.SYS")});
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/WIN.COM"), "plain");
        for (const QString& folder :
             {QStringLiteral("::WINDOWS/SYSTEM"), QStringLiteral("::WINDOWS/HIDDEN")}) {
            RunTool(QStringLiteral("mmd"), {QStringLiteral("-i"), map.volume(), folder});
        }
        RunTool(QStringLiteral("mattrib"), {QStringLiteral("+h"), QStringLiteral("-i"),
                                            map.volume(), QStringLiteral("::WINDOWS/HIDDEN")});
        map.writeHost(QStringLiteral("new.bmp"), "new");
        const DriveFileSystem files = map.files();
        // One read of the folder gives each kind its own entries, neither
        // with the hidden or system ones.
        const ResolvedPath windows = files.ResolveDirectory(QStringLiteral("c:\\windows"));
        QCOMPARE(files.ListFiles(windows, FilePattern::Single(QStringLiteral("*"))),
                 QStringList{QStringLiteral("WIN.COM")});
        QCOMPARE(files.ListSubdirectories(windows), QStringList{QStringLiteral("SYSTEM")});
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\windows\\logow.old")), QString());
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\windows\\logow.*")), QString());
        files.CopyFile(QStringLiteral("a:\\new.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS")),
                 QByteArray("new"));
        const QByteArray attributes =
            RunTool(QStringLiteral("mattrib"),
                    {QStringLiteral("-i"), map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS")})
                .output;
        QVERIFY2(attributes.startsWith("  A  S R "), attributes.constData());
        QVERIFY(FsckClean(map.image, ImageKind::Fat16));
    }

    void theDriveListShowsFileAndLabel() {
        ImageMap map(ImageKind::Fat16);
        QCOMPARE(map.files().ImageDescription('c'), QStringLiteral("old.img, OLDPC"));
    }

    void namesAreTakenAsStored() {
        ImageMap map(ImageKind::Fat12Floppy);
        WriteWithMtools(map.volume(), QStringLiteral("::a[1].bmp"), "bracket");
        WriteWithMtools(map.volume(), QStringLiteral("::a1.bmp"), "plain");
        const DriveFileSystem files = map.files();
        const OpenedFile opened = files.OpenForReading(QStringLiteral("c:\\a[1].bmp"));
        char buffer[16] = {};
        QCOMPARE(::read(opened.fd.get(), buffer, sizeof buffer), qint64(7));
        QCOMPARE(QByteArray(buffer), QByteArray("bracket"));
        // Made and replaced under such a name, a file keeps exactly it.
        map.writeHost(QStringLiteral("p.bmp"), "made");
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\b[2].bmp"));
        files.CopyFile(QStringLiteral("c:\\a[1].bmp"), QStringLiteral("c:\\b[2].bmp"));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::b\\[2\\].bmp")),
                 QByteArray("bracket"));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::a1.bmp")), QByteArray("plain"));
        QVERIFY(FsckClean(map.image, ImageKind::Fat12Floppy));
    }

    void refusesWhatItCannotEdit_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("named");
        QByteArray qcow("QFI\xfb", 4);
        QByteArray vdi(512, '\0');
        vdi.replace(0x40, 4, QByteArray("\x7f\x10\xda\xbe", 4));
        QByteArray gpt(512, '\0');
        gpt[446 + 4] = char(0xEE);
        gpt[510] = char(0x55);
        gpt[511] = char(0xAA);
        QByteArray linux(512, '\0');
        linux[446 + 4] = char(0x83);
        linux[510] = char(0x55);
        linux[511] = char(0xAA);
        QTest::newRow("qcow2") << qcow << QStringLiteral("qcow2");
        QTest::newRow("VDI") << vdi << QStringLiteral("VDI");
        QTest::newRow("VMDK") << QByteArray("KDMV") << QStringLiteral("VMDK");
        QTest::newRow("dynamic VHD") << QByteArray("conectix") << QStringLiteral("dynamic");
        QTest::newRow("GPT") << gpt << QStringLiteral("GPT");
        QTest::newRow("MBR without FAT") << linux << QStringLiteral("no FAT partition");
        QTest::newRow("no file system")
            << QByteArray(4096, '\0') << QStringLiteral("no FAT file system");
    }
    void refusesWhatItCannotEdit() {
        QFETCH(QByteArray, head);
        QFETCH(QString, named);
        ImageMap map(ImageKind::Fat12Floppy);
        QFile f(map.image);
        f.open(QIODevice::ReadWrite);
        f.write(head);
        f.close();
        const QByteArray before = [&] {
            QFile r(map.image);
            r.open(QIODevice::ReadOnly);
            return r.readAll();
        }();
        map.writeHost(QStringLiteral("p.bmp"), "p");
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("the image was taken");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().contains(named), qPrintable(e.description()));
        }
        QFile r(map.image);
        r.open(QIODevice::ReadOnly);
        QCOMPARE(r.readAll(), before);
    }

    void refusesTruncatedAndDamaged_data() {
        QTest::addColumn<bool>("truncate");
        QTest::newRow("cut short") << true;
        QTest::newRow("FAT damaged") << false;
    }
    void refusesTruncatedAndDamaged() {
        QFETCH(bool, truncate);
        ImageMap map(ImageKind::Fat16);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), Picture(5000, 'x'));
        if (truncate) {
            QVERIFY(::truncate(map.image.toLocal8Bit().constData(), 1 << 20) == 0);
        } else {
            // The first FAT's entry for the file's cluster, pointing at itself.
            QFile f(map.image);
            f.open(QIODevice::ReadWrite);
            f.seek(512 * 4 + 3 * 2);
            f.write(QByteArray("\x03\x00", 2));
        }
        map.writeHost(QStringLiteral("p.bmp"), "p");
        QFile r(map.image);
        r.open(QIODevice::ReadOnly);
        const QByteArray before = r.readAll();
        const DriveFileSystem files = map.files();
        QVERIFY_THROWS_EXCEPTION(PlatformError, files.CopyFile(QStringLiteral("a:\\p.bmp"),
                                                               QStringLiteral("c:\\logo.sys")));
        r.seek(0);
        QCOMPARE(r.readAll(), before);
    }

    void aMissingFolderIsReportedAndNothingWritten_data() {
        QTest::addColumn<QString>("destination");
        QTest::newRow("no such folder") << QStringLiteral("c:\\nowhere\\logo.sys");
        QTest::newRow("below a file") << QStringLiteral("c:\\logo.sys\\logo.sys");
    }
    void aMissingFolderIsReportedAndNothingWritten() {
        QFETCH(QString, destination);
        ImageMap map(ImageKind::Fat12Floppy);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), "logo");
        map.writeHost(QStringLiteral("p.bmp"), "p");
        QFile image(map.image);
        QVERIFY(image.open(QIODevice::ReadOnly));
        const QByteArray before = image.readAll();
        try {
            map.files().CopyFile(QStringLiteral("a:\\p.bmp"), destination);
            QFAIL("a file was written below no folder");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("does not exist")),
                     qPrintable(e.description()));
        }
        image.seek(0);
        QCOMPARE(image.readAll(), before);
    }

    // mdir prints long names as stored; a line break in one must not make
    // an entry of its own, nor a count of its own.
    void aListingMustAddUp_data() {
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QStringList>("names"); // "none": the listing is refused
        const QByteArray head = " Volume in drive K has no label\n Volume Serial Number is "
                                "1234-ABCD\nDirectory for K:/WINDOWS\n\n";
        const QByteArray dots = ".            <DIR>     2020-01-01 10:00 \n"
                                "..           <DIR>     2020-01-01 10:00 \n";
        const QByteArray logo = "LOGOW    SYS         4 2020-01-01 10:00 \n";
        const QByteArray tail = "                          2 070 528 bytes free\n\n";
        QTest::newRow("a folder") << head + dots + logo +
                                         "        3 files                   4 bytes\n" + tail
                                  << QStringList({"LOGOW.SYS"});
        QTest::newRow("an empty root")
            << QByteArray(" Volume in drive K has no label\nDirectory for K:/\n\nNo files\n") + tail
            << QStringList();
        QTest::newRow("a line break in a long name")
            << head + dots + "X~1          4 2020-01-01 10:00  x\n" + logo +
                   "        3 files                   4 bytes\n" + tail
            << QStringList({"none"});
        QTest::newRow("a count in a long name")
            << head + dots + "X~1          4 2020-01-01 10:00  x\n        2 files      4 bytes\n" +
                   "        3 files                   4 bytes\n" + tail
            << QStringList({"none"});
        QTest::newRow("a count past any folder's")
            << head + dots + logo + "        99999999999999999999999 files     4 bytes\n" + tail
            << QStringList({"none"});
    }
    void aListingMustAddUp() {
        QFETCH(QByteArray, listing);
        QFETCH(QStringList, names);
        const auto entries = ParseListing(listing.toStdString());
        QStringList parsed;
        for (const FatEntry& entry : entries.value_or(std::vector<FatEntry>{})) {
            parsed << QString::fromStdString(entry.name);
        }
        QCOMPARE(entries ? parsed : QStringList({"none"}), names);
    }

    // What the image's maker left under the names Korvane keeps for its own
    // copies: a folder there would take the copy in, or the file itself.
    void refusesNamesItKeepsWhenTakenByOthers_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file"); // the file written, in the image's spelling
        const QString logow = QStringLiteral("WINDOWS/LOGOW.SYS");
        QTest::newRow("a folder ~KORVANE.NEW") << QStringLiteral("WINDOWS/~KORVANE.NEW") << logow;
        QTest::newRow("a folder ~KORVANE.OLD") << QStringLiteral("WINDOWS/~KORVANE.OLD") << logow;
        QTest::newRow("a folder KORVANE.JNL") << QStringLiteral("KORVANE.JNL") << logow;
        QTest::newRow("a folder KORVANE.JNL, the file in the root")
            << QStringLiteral("KORVANE.JNL") << QStringLiteral("LOGO.SYS");
    }
    void refusesNamesItKeepsWhenTakenByOthers() {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        ImageMap map(ImageKind::Fat16);
        WriteWithMtools(map.volume(), QStringLiteral("::") + file, "old logo");
        QCOMPARE(RunTool(QStringLiteral("mmd"),
                         {QStringLiteral("-i"), map.volume(), QStringLiteral("::") + folder})
                     .status,
                 0);
        map.writeHost(QStringLiteral("p.bmp"), "new picture");
        const DriveFileSystem files = map.files();
        const QString destination = QStringLiteral("c:\\") + QString(file).replace(u'/', u'\\');
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), destination);
            QFAIL("copied beside a folder under a kept name");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), EEXIST);
            QVERIFY2(e.description().contains(QStringLiteral("Rename or remove it")),
                     qPrintable(e.description()));
        }
        QCOMPARE(map.typed(QStringLiteral("::") + file), QByteArray("old logo"));
        // Reading is not held up by it.
        const ResolvedPath shown = files.Resolve(destination);
        QCOMPARE(files.ListFiles(shown.parent(), FilePattern(QStringLiteral("*"))),
                 QStringList({shown.components.last()}));
    }

    // A journal is read from the image: one that names anything but a file
    // in a folder of this image is dropped, and nothing else is touched.
    void aJournalThatLeadsElsewhereIsDropped_data() {
        QTest::addColumn<QByteArray>("journal");
        auto row = [](const char* tag, const char* folder, const char* name) {
            QTest::newRow(tag) << QByteArray("korvane journal 1\n") + folder + "\n" + name +
                                      "\nHSR\nend\n";
        };
        row("another drive letter", "n:", "LOGOW.SYS");
        row("no drive letter", "WINDOWS", "LOGOW.SYS");
        row("a folder above the root", "k:/..", "LOGOW.SYS");
        row("a path for a name", "k:/", "WINDOWS/LOGOW.SYS");
        row("attributes that are no attributes", "k:/WINDOWS", "LOGOW.SYS\nx");
    }
    void aJournalThatLeadsElsewhereIsDropped() {
        QFETCH(QByteArray, journal);
        ImageMap map(ImageKind::Fat16);
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS"), "old logo");
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/~KORVANE.NEW"), "planted");
        RunTool(QStringLiteral("mattrib"),
                {QStringLiteral("-i"), map.volume(), QStringLiteral("-a"), QStringLiteral("+h"),
                 QStringLiteral("::WINDOWS/~KORVANE.NEW")});
        WriteWithMtools(map.volume(), QStringLiteral("::KORVANE.JNL"), journal);
        const DriveFileSystem files = map.files();
        QCOMPARE(files.ListFiles(files.Resolve(QStringLiteral("c:\\windows")),
                                 FilePattern(QStringLiteral("*"))),
                 QStringList({"LOGOW.SYS"}));
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/LOGOW.SYS")), QByteArray("old logo"));
        const QByteArray attributes =
            RunTool(QStringLiteral("mattrib"),
                    {QStringLiteral("-i"), map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS")})
                .output;
        QVERIFY2(!attributes.contains('H') && !attributes.contains('R'), attributes.constData());
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
    }

    // The system's mtools file may define drives of its own (a floppy, an
    // emulator's disk); none of them can be reached through Korvane's mtools.
    // Shown in a mount namespace of the test's own, where that file defines
    // n: on a second image.
    void mtoolsReachesNoDriveButTheImage() {
        if (::geteuid() != 0) {
            QSKIP("needs root for a mount namespace of its own");
        }
        ImageMap map(ImageKind::Fat12Floppy);
        ImageMap other(ImageKind::Fat12Floppy);
        const QString systemFile = map.dir.filePath(QStringLiteral("mtools.conf"));
        QFile config(systemFile);
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("drive n: file=\"" + other.image.toLocal8Bit() + "\"\n");
        config.close();
        const pid_t child = ::fork();
        if (child == 0) {
            int status = 10;
            if (::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount(systemFile.toLocal8Bit().constData(), "/etc/mtools.conf", nullptr, MS_BIND,
                        nullptr) == 0) {
                const int fd = ::open(map.image.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
                const MtoolsRunner mtools(fd, 0);
                const bool plainMtoolsSeesIt = std::system("mdir n: >/dev/null 2>&1") == 0;
                status = !plainMtoolsSeesIt                        ? 11
                         : mtools.run("mdir", {"n:/"}).status == 0 ? 12
                         : mtools.run("mdir", {"k:/"}).status != 0 ? 13
                                                                   : 0;
            }
            ::_exit(status);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10) {
            QSKIP("no mount namespace, or no /etc/mtools.conf to stand in for");
        }
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // While Korvane writes, a program that asks for either kind of lock is
    // told the image is taken.
    void itsLockIsSeenByBothKindsOfLock() {
        ImageMap map(ImageKind::Fat12Floppy);
        const QByteArray path = map.image.toLocal8Bit();
        const int ours = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(LockImage(ours));
        const int theirs = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        QCOMPARE(::flock(theirs, LOCK_EX | LOCK_NB), -1);
        struct flock probe = {};
        probe.l_type = F_RDLCK;
        probe.l_whence = SEEK_SET;
        QVERIFY(::fcntl(theirs, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK);
        QVERIFY(!ImageInUse(theirs, map.image).isEmpty());
        ::close(ours);
        QCOMPARE(::flock(theirs, LOCK_EX | LOCK_NB), 0);
        ::close(theirs);
    }

    // What the mount table says of the image. A table that cannot be read
    // cannot show the image free.
    void theMountTableSaysWhetherItIsMounted_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("said");
        QTest::newRow("mounted through a name with a space")
            << QStringLiteral("40 22 7:0 / /mnt/old\\040pc rw - vfat DIR/old\\040disk.img rw\n")
            << QStringLiteral("mounted on /mnt/old pc (vfat)");
        QTest::newRow("another file mounted")
            << QStringLiteral("40 22 8:17 / /mnt/b rw - vfat /dev/sdb1 rw\n") << QString();
        QTest::newRow("an unreadable table") << QString() << QStringLiteral("cannot tell");
    }
    void theMountTableSaysWhetherItIsMounted() {
        QFETCH(QString, table);
        QFETCH(QString, said);
        ImageMap map(ImageKind::Fat12Floppy);
        QVERIFY(QFile::link(map.image, map.dir.filePath(QStringLiteral("old disk.img"))));
        const QString tablePath = map.dir.filePath(QStringLiteral("mountinfo"));
        if (!table.isNull()) {
            QFile file(tablePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QString dir = map.dir.path().replace(u' ', QStringLiteral("\\040"));
            file.write(table.replace(QStringLiteral("DIR"), dir).toLocal8Bit());
        }
        const int fd = ::open(map.image.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const QString why = ImageInUse(fd, map.image, tablePath.toStdString());
        ::close(fd);
        if (said.isEmpty()) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else {
            QVERIFY2(why.contains(said), qPrintable(why));
        }
    }

    void imageInUseIsNotWritten_data() {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QString>("said");
        QTest::newRow("flock") << QStringLiteral("flock") << QStringLiteral("(flock)");
        QTest::newRow("open-file-description lock, as QEMU takes")
            << QStringLiteral("ofd") << QStringLiteral("holds a lock");
        QTest::newRow("loop device") << QStringLiteral("loop") << QStringLiteral("loop device");
        QTest::newRow("FUSE mount")
            << QStringLiteral("fuse") << QStringLiteral("mounted through FUSE");
    }
    void imageInUseIsNotWritten() {
        QFETCH(QString, holder);
        QFETCH(QString, said);
        ImageMap map(ImageKind::Fat16);
        map.writeHost(QStringLiteral("p.bmp"), "p");
        const QByteArray path = map.image.toLocal8Bit();
        int held = -1;
        QString loop;
        std::unique_ptr<FatMount> mount;
        if (holder == u"flock") {
            held = ::open(path.constData(), O_RDWR);
            QVERIFY(::flock(held, LOCK_EX) == 0);
        } else if (holder == u"ofd") {
            held = ::open(path.constData(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_start = 100; // one of the bytes QEMU locks
            lock.l_len = 1;
            QVERIFY(::fcntl(held, F_OFD_SETLK, &lock) == 0);
        } else if (holder == u"loop") {
            const ToolResult r =
                RunTool(QStringLiteral("losetup"),
                        {QStringLiteral("-f"), QStringLiteral("--show"), map.image});
            if (r.status != 0) {
                QSKIP("no loop device can be attached here (needs root and /dev/loop*)");
            }
            loop = QString::fromLocal8Bit(r.output).trimmed();
        } else {
            if (const QString why = FatMount::Unavailable(); !why.isEmpty()) {
                QSKIP(qPrintable(why));
            }
            QFile::remove(map.image);
            QDir(map.dir.path()).mkpath(QStringLiteral("mnt"));
            mount = std::make_unique<FatMount>(map.image, map.dir.filePath(QStringLiteral("mnt")),
                                               16384);
            QVERIFY2(mount->mounted(), qPrintable(mount->error()));
        }
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("an image in use was written");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("is in use")) &&
                         e.description().contains(said),
                     qPrintable(e.description()));
        }
        if (held >= 0) {
            ::close(held);
        }
        if (!loop.isEmpty()) {
            RunTool(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
        }
        if (mount) {
            QVERIFY(mount->unmount());
            return;
        }
        // Once nothing holds it, the same copy goes through.
        map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::LOGO.SYS")), QByteArray("p"));
    }
};

QTEST_GUILESS_MAIN(TestImageDrive)
#include "test_image_drive.moc"
