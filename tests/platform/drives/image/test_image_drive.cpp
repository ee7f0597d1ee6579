#include "bytes_to_end.h"
#include "drive_file_system.h"
#include "fat_image.h"
#include "fat_listing.h"
#include "fat_mount.h"
#include "fat_volume.h"
#include "image/image_drive.h"
#include "image_in_use.h"
#include "length_change.h"
#include "mtools_runner.h"
#include "names/host_name.h"
#include "platform_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ImageKind)

namespace {

struct RawName;
using RawNames = QList<RawName>;
void WriteRawNames(const QString& image, const RawNames& names);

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
    // A floppy image whose root holds `names`, written as they are.
    explicit ImageMap(const RawNames& names) : ImageMap(ImageKind::Fat12Floppy) {
        WriteRawNames(image, names);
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

// A directory entry of the image's root as another system, or a damaged
// disk, may have left it: its 8.3 name as stored, and its long name as
// UTF-16 units written as they are, valid or not (none where empty).
struct RawName {
    QByteArray shortName; // "A~1.BMP"
    std::u16string longName;
    QByteArray bytes; // a file's bytes; a folder holds LOGO.SYS with them
    bool folder = false;
};

RawName RawFile(const char* shortName, std::u16string longName, const char* bytes) {
    return {shortName, std::move(longName), bytes, false};
}

// "A~1.BMP" as a directory entry holds it: "A~1     BMP".
QByteArray Stored83(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    const QByteArray base = dot < 0 ? name : name.left(dot);
    const QByteArray ext = dot < 0 ? QByteArray() : name.mid(dot + 1);
    return base.leftJustified(8, ' ') + ext.leftJustified(3, ' ');
}

// The long-name entries that go before the entry `stored`, last piece
// first, each with the checksum of the 8.3 name it belongs to.
QByteArray LongNameEntries(std::u16string units, const QByteArray& stored) {
    quint8 sum = 0;
    for (char c : stored) {
        sum = quint8(((sum & 1) << 7) + (sum >> 1) + quint8(c));
    }
    if (units.size() % 13 != 0) {
        units.push_back(0);
        units.resize((units.size() + 12) / 13 * 13, 0xFFFF);
    }
    const int pieces = int(units.size() / 13);
    QByteArray entries;
    for (int piece = pieces; piece >= 1; --piece) {
        QByteArray entry(32, '\0');
        entry[0] = char(piece | (piece == pieces ? 0x40 : 0));
        entry[11] = 0x0F;
        entry[13] = char(sum);
        static constexpr int kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int i = 0; i < 13; ++i) {
            const char16_t unit = units[std::size_t((piece - 1) * 13 + i)];
            entry[kAt[i]] = char(unit & 0xFF);
            entry[kAt[i] + 1] = char(unit >> 8);
        }
        entries += entry;
    }
    return entries;
}

// Where the root folder of a FAT12 or FAT16 image lies, and how long it is.
std::pair<qint64, qint64> RootFolderOf(QFile& f) {
    f.seek(0);
    const QByteArray boot = f.read(512);
    auto word = [&](int at) { return quint8(boot[at]) | quint8(boot[at + 1]) << 8; };
    return {(word(14) + quint8(boot[16]) * word(22)) * qint64(word(11)), word(17) * 32};
}

// Puts `names` into the root of a FAT12 or FAT16 image: each is written by
// mtools under a name of its own, then its entry is given the 8.3 name
// and the long name as they are, in place in the root folder.
void WriteRawNames(const QString& image, const RawNames& names) {
    QList<QByteArray> placeholders;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString placeholder = QStringLiteral("P%1.TMP").arg(i);
        placeholders.append(Stored83(placeholder.toLatin1()));
        if (names[i].folder) {
            RunTool(QStringLiteral("mmd"), {QStringLiteral("-i"), image, "::" + placeholder});
            WriteWithMtools(image, "::" + placeholder + "/LOGO.SYS", names[i].bytes);
        } else {
            WriteWithMtools(image, "::" + placeholder, names[i].bytes);
        }
    }
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const auto [rootAt, rootSize] = RootFolderOf(f);
    QVERIFY(f.seek(rootAt));
    const QByteArray root = f.read(rootSize);
    QByteArray written;
    for (qsizetype at = 0; at < root.size() && root[at] != '\0'; at += 32) {
        QByteArray entry = root.mid(at, 32);
        const qsizetype i = placeholders.indexOf(entry.left(11));
        if (i >= 0) {
            const QByteArray stored = Stored83(names[i].shortName);
            if (!names[i].longName.empty()) {
                written += LongNameEntries(names[i].longName, stored);
            }
            entry.replace(0, 11, stored);
        }
        written += entry;
    }
    QVERIFY(written.size() <= rootSize);
    written.resize(rootSize, '\0');
    QVERIFY(f.seek(rootAt));
    QCOMPARE(f.write(written), rootSize);
}

// Gives the root entry `name` ("LOGO.SYS") of a FAT12 or FAT16 image another
// size in its directory entry, its cluster chain left as it is.
void SetStoredSize(const QString& image, const QByteArray& name, quint32 size) {
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const auto [rootAt, rootSize] = RootFolderOf(f);
    QVERIFY(f.seek(rootAt));
    const QByteArray root = f.read(rootSize);
    for (qsizetype at = 0; at < root.size() && root[at] != '\0'; at += 32) {
        if (root.mid(at, 11) == Stored83(name)) {
            QVERIFY(f.seek(rootAt + at + 28));
            const char bytes[4] = {char(size), char(size >> 8), char(size >> 16), char(size >> 24)};
            QCOMPARE(f.write(bytes, 4), qint64(4));
            return;
        }
    }
    QFAIL("no such entry in the root");
}

// The names of a folder's files as the drive lists them, as bytes, sorted.
QByteArrayList ListedNames(const DriveFileSystem& files, const QString& folder) {
    QByteArrayList names;
    for (const QString& name :
         files.ListFiles(files.ResolveDirectory(folder), FilePattern(QStringLiteral("*")))) {
        names.append(QByteArray::fromStdString(HostNameFromText(name)));
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArrayList Lowered(QByteArrayList names) {
    for (QByteArray& name : names) {
        name = name.toLower();
    }
    std::sort(names.begin(), names.end());
    return names;
}

QByteArray ReadAll(const OpenedFile& file) {
    return BytesToEnd(file.fd.get());
}

QByteArray ImageBytes(const QString& image) {
    QFile f(image);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Where the volume of an image of `kind` starts.
qint64 VolumeStart(const QString& image, ImageKind kind) {
    const QString volume = VolumeOf(image, kind);
    const qsizetype at = volume.lastIndexOf(QStringLiteral("@@"));
    return at < 0 ? 0 : volume.mid(at + 2).toLongLong();
}

// The boot sector's byte that holds the dirty flag in its lowest bit.
qint64 FlagByte(const QString& image, ImageKind kind) {
    return VolumeStart(image, kind) + (kind == ImageKind::Fat32 ? 0x41 : 0x25);
}

bool FlagSet(const QString& image, ImageKind kind) {
    QFile f(image);
    f.open(QIODevice::ReadOnly);
    f.seek(FlagByte(image, kind));
    return (f.read(1).at(0) & 1) != 0;
}

void SetFlag(const QString& image, ImageKind kind, bool set) {
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.seek(FlagByte(image, kind)));
    char byte = f.read(1).at(0);
    byte = char(set ? byte | 1 : byte & ~1);
    QVERIFY(f.seek(FlagByte(image, kind)));
    QCOMPARE(f.write(&byte, 1), qint64(1));
}

// Whether fsck.fat -n finds the volume whole once its dirty flag, which the
// old system may leave set, is cleared in a copy.
bool CleanApartFromTheFlag(const QString& image, ImageKind kind) {
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.img"));
    QFile::copy(image, copy);
    SetFlag(copy, kind, false);
    return FsckClean(copy, kind);
}

// A file's first cluster, as mshowfat gives it ("::/B.BMP <8-17>").
quint32 FirstCluster(const QString& volume, const QString& file) {
    const QByteArray shown =
        RunTool(QStringLiteral("mshowfat"), {QStringLiteral("-i"), volume, file}).output;
    const qsizetype open = shown.indexOf('<');
    return open < 0 ? 0 : shown.mid(open + 1).split('-').first().split('>').first().toUInt();
}

// Points the FAT16 or FAT12 entry of cluster `from` at `to` in every FAT of
// the volume, so that the chains that run through both share clusters.
void LinkCluster(const QString& image, ImageKind kind, quint32 from, quint32 to) {
    QFile f(image);
    QVERIFY(f.open(QIODevice::ReadWrite));
    const qint64 start = VolumeStart(image, kind);
    f.seek(start);
    const QByteArray boot = f.read(512);
    auto word = [&](int at) { return quint32(quint8(boot[at]) | quint8(boot[at + 1]) << 8); };
    const quint32 sector = word(11), reserved = word(14), fats = quint8(boot[16]),
                  fatSectors = word(22);
    for (quint32 fat = 0; fat < fats; ++fat) {
        const qint64 base = start + qint64(reserved + fat * fatSectors) * sector;
        if (kind == ImageKind::Fat12Floppy) {
            const qint64 at = base + from * 3 / 2;
            f.seek(at);
            QByteArray pair = f.read(2);
            quint16 w = quint16(quint8(pair[0]) | quint8(pair[1]) << 8);
            w = (from & 1) ? quint16((w & 0x000F) | (to << 4)) : quint16((w & 0xF000) | to);
            pair[0] = char(w & 0xFF);
            pair[1] = char(w >> 8);
            f.seek(at);
            f.write(pair);
        } else {
            f.seek(base + from * 2);
            const char bytes[2] = {char(to & 0xFF), char(to >> 8)};
            f.write(bytes, 2);
        }
    }
}

// A write elsewhere in the image, which recovers what a cut-short
// replacement left before it writes; its refusal, or "" where it went
// through.
QString WriteElsewhere(const DriveFileSystem& files, const QString& host,
                       const QString& destination) {
    try {
        files.CopyFile(host, destination);
    } catch (const PlatformError& e) {
        return e.description();
    }
    return QString();
}

// The old and the new bytes of c:\WINDOWS\LOGOW.SYS in a replacement that
// CutReplacement leaves cut short.
const QByteArray kOldLogo(3000, 'o');
const QByteArray kNewLogo(5000, 'n');

// How the journal of a cut replacement is changed before it is written: its
// record of the old file's first cluster moved by `clusterDelta`, or its
// new copy's line given instead (when not empty).
struct JournalEdit {
    int clusterDelta = 0;
    QByteArray newLine;
};

// Leaves a Fat16 image as a replacement of c:\WINDOWS\LOGOW.SYS (from
// kOldLogo to kNewLogo) cut short after `steps` of its commands, each done
// here with mtools as the replacement does it; no steps at all leaves the
// journal cut short while it was written. `flagBefore`: the dirty flag as
// the old system left it.
void CutReplacement(const ImageMap& map, int steps, bool flagBefore, const JournalEdit& edit = {}) {
    const QString volume = map.volume();
    WriteWithMtools(volume, QStringLiteral("::WINDOWS/LOGOW.SYS"), kOldLogo);
    SetFlag(map.image, map.kind, flagBefore);
    const quint32 cluster =
        FirstCluster(volume, QStringLiteral("::WINDOWS/LOGOW.SYS")) + quint32(edit.clusterDelta);
    const QByteArray journal =
        "korvane journal 2\nchecked clean, dirty flag " + QByteArray(flagBefore ? "1" : "0") +
        "\nk:/WINDOWS\nLOGOW.SYS\nA\nold " + QByteArray::number(cluster) + " 3000 LOGOW.SYS\n" +
        (edit.newLine.isEmpty() ? QByteArray("new 5000") : edit.newLine) + "\nend\n";
    auto tool = [&](const QString& program, QStringList arguments) {
        arguments.prepend(volume);
        arguments.prepend(QStringLiteral("-i"));
        QCOMPARE(RunTool(program, arguments).status, 0);
    };
    const QString mattrib = QStringLiteral("mattrib"), mren = QStringLiteral("mren");
    const QString fresh = QStringLiteral("::WINDOWS/~KORVANE.NEW"),
                  old = QStringLiteral("::WINDOWS/~KORVANE.OLD"),
                  file = QStringLiteral("::WINDOWS/LOGOW.SYS"),
                  journalFile = QStringLiteral("::KORVANE.JNL");
    if (steps == 0) {
        WriteWithMtools(volume, journalFile, journal.left(40));
        return;
    }
    const std::vector<std::function<void()>> protocol = {
        [&] { WriteWithMtools(volume, journalFile, journal); },
        [&] {
            tool(mattrib, {QStringLiteral("+h"), QStringLiteral("+s"), journalFile});
        },
        [&] { SetFlag(map.image, map.kind, true); },
        [&] { WriteWithMtools(volume, fresh, kNewLogo); },
        [&] {
            tool(mattrib, {QStringLiteral("-a"), QStringLiteral("+h"), fresh});
        },
        [&] {
            tool(mren, {file, old});
        },
        [&] {
            tool(mren, {fresh, file});
        },
        [&] {
            tool(mattrib, {QStringLiteral("+a"), QStringLiteral("-h"), QStringLiteral("-s"),
                           QStringLiteral("-r"), file});
        },
        [&] { tool(QStringLiteral("mdel"), {old}); },
        [&] { SetFlag(map.image, map.kind, flagBefore); },
        [&] { tool(QStringLiteral("mdel"), {journalFile}); },
    };
    for (int i = 0; i < steps && i < int(protocol.size()); ++i) {
        protocol[std::size_t(i)]();
    }
}

// The steps after which a cut replacement's file holds the new bytes, as
// reads and recovery see it: from the new copy marked whole.
constexpr int kWholeAfter = 5;
constexpr int kProtocolSteps = 11;

// Rows of two columns, the steps and "flagBefore": a replacement cut after each step, the
// dirty flag clear or set before it.
void AddCutSteps() {
    for (int steps = 0; steps <= kProtocolSteps; ++steps) {
        for (bool flag : {false, true}) {
            QTest::addRow("cut after %d steps%s", steps, flag ? ", the flag set before" : "")
                << steps << flag;
        }
    }
}

// Where FAT number `fat` (from 0) starts, from a volume's boot sector: its
// size is the 16-bit count of sectors, or FAT32's 32-bit one where that is 0.
qint64 FatStart(const QByteArray& boot, int fat) {
    const qint64 sector = qFromLittleEndian<quint16>(boot.constData() + 11);
    const qint64 reserved = qFromLittleEndian<quint16>(boot.constData() + 14);
    qint64 sectors = qFromLittleEndian<quint16>(boot.constData() + 22);
    if (sectors == 0) {
        sectors = qFromLittleEndian<quint32>(boot.constData() + 36);
    }
    return (reserved + fat * sectors) * sector;
}

} // namespace

Q_DECLARE_METATYPE(RawNames)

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
        if (const QString why = WhyKindCannotBeWritten(kind); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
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

    // A path looked up by one mdir run of the whole path, and folder by
    // folder where that run cannot tell: both give the same stored
    // spellings, 8.3 names and kind, or the same refusal.
    void aPathLookedUpWholeIsAsFolderByFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("a file, other case") << QStringLiteral("c:\\one\\TWO\\three\\logow.sys");
        QTest::newRow("a folder") << QStringLiteral("c:\\ONE\\two");
        QTest::newRow("a long name") << QStringLiteral("c:\\one\\two\\three\\long picture.bmp");
        QTest::newRow("a hidden file") << QStringLiteral("c:\\one\\two\\three\\hidden.sys");
        QTest::newRow("a system file") << QStringLiteral("c:\\one\\two\\three\\system.sys");
        QTest::newRow("through a hidden folder") << QStringLiteral("c:\\secret\\logo.sys");
        QTest::newRow("through a file") << QStringLiteral("c:\\one\\two\\three\\logow.sys\\x");
        QTest::newRow("a missing file") << QStringLiteral("c:\\one\\two\\three\\none.sys");
        QTest::newRow("a missing folder") << QStringLiteral("c:\\one\\none\\logow.sys");
        QTest::newRow("a twin by 8.3 name") << QStringLiteral("c:\\one\\two\\three\\TWINNA~1.BMP");
    }
    void aPathLookedUpWholeIsAsFolderByFolder() {
        QFETCH(QString, path);
        ImageMap map(ImageKind::Fat16);
        const QString volume = map.volume();
        RunTool(QStringLiteral("mmd"),
                {QStringLiteral("-i"), volume, QStringLiteral("::ONE"), QStringLiteral("::ONE/Two"),
                 QStringLiteral("::ONE/Two/three"), QStringLiteral("::secret")});
        for (const char* file : {"::ONE/Two/three/LogoW.sys", "::ONE/Two/three/long picture.bmp",
                                 "::ONE/Two/three/hidden.sys", "::ONE/Two/three/system.sys",
                                 "::ONE/Two/three/twinname one.bmp", "::secret/LOGO.SYS"}) {
            WriteWithMtools(volume, QString::fromLatin1(file), "x");
        }
        RunTool(QStringLiteral("mattrib"),
                {QStringLiteral("-i"), volume, QStringLiteral("+h"), QStringLiteral("::secret")});
        RunTool(QStringLiteral("mattrib"), {QStringLiteral("-i"), volume, QStringLiteral("+h"),
                                            QStringLiteral("::ONE/Two/three/hidden.sys")});
        RunTool(QStringLiteral("mattrib"), {QStringLiteral("-i"), volume, QStringLiteral("+s"),
                                            QStringLiteral("::ONE/Two/three/system.sys")});
        const ResolvedPath parsed = map.files().Parse(path);
        ImageDrive drive('c', map.image.toStdString(), map.image);
        auto outcome = [&](const std::function<Resolution()>& look) {
            try {
                const Resolution r = look();
                QStringList names;
                for (const std::string& name : r.path.driveNames) {
                    names << QString::fromStdString(name);
                }
                return QStringLiteral("%1 | %2 | %3 of %4 | kind %5")
                    .arg(r.path.drivePath(), names.join(u'/'))
                    .arg(r.path.existing)
                    .arg(r.path.components.size())
                    .arg(int(r.kind));
            } catch (const PlatformError& e) {
                return e.description();
            }
        };
        const QString whole = outcome([&] { return drive.resolveWithKind(parsed); });
        const QString folderByFolder =
            outcome([&] { return drive.Drive::resolveWithKind(parsed); });
        QCOMPARE(whole, folderByFolder);
    }

    // Long names that mdir cannot print as they are stored (an unpaired
    // surrogate, a "?", each printed "_"), names that two entries share,
    // letter case aside or as each other's 8.3 name, and names that hold a
    // separator: mtools, handed such a printed name, takes other entries for
    // it. A row names its own entry, reached by its 8.3 name, or is refused
    // with a message that names both entries; an install to it changes that
    // entry alone, or nothing.
    void aNameMtoolsCannotPrintNamesItsOwnEntry_data() {
        QTest::addColumn<RawNames>("entries");     // the first is the one the row names
        QTest::addColumn<QString>("row");          // the path below c:\ that is read and written
        QTest::addColumn<QByteArrayList>("shown"); // the root's files as the list shows them
        QTest::addColumn<QByteArray>("bytes");     // what the row reads, or "" where refused
        QTest::addColumn<bool>("installs");
        QTest::addColumn<QStringList>("named"); // what a refusal names besides the row
        const RawName other = RawFile("B.BMP", u"", "other");
        QTest::newRow("an unpaired surrogate beside its printed twin")
            << RawNames{RawFile("A~1.BMP", u"a\xD800.bmp", "lone"), RawFile("A_.BMP", u"", "twin")}
            << QStringLiteral("a_.bmp") << QByteArrayList{"A_.BMP", "a_.bmp"} << QByteArray()
            << false << QStringList{"A~1.BMP", "A_.BMP"};
        QTest::newRow("the twin of an unpaired surrogate")
            << RawNames{RawFile("A_.BMP", u"", "twin"), RawFile("A~1.BMP", u"a\xD800.bmp", "lone")}
            << QStringLiteral("A_.BMP") << QByteArrayList{"A_.BMP", "a_.bmp"} << QByteArray()
            << false << QStringList{"A~1.BMP", "A_.BMP"};
        QTest::newRow("an unpaired surrogate alone")
            << RawNames{RawFile("A~1.BMP", u"a\xDC00.bmp", "lone"), other}
            << QStringLiteral("a_.bmp") << QByteArrayList{"B.BMP", "a_.bmp"} << QByteArray("lone")
            << true << QStringList();
        QTest::newRow("two long names printed alike")
            << RawNames{RawFile("A~1.BMP", u"a\xD800.bmp", "first"),
                        RawFile("A~2.BMP", u"a\xDBFF.bmp", "second"), other}
            << QStringLiteral("a_.bmp") << QByteArrayList{"B.BMP", "a_.bmp", "a_.bmp"}
            << QByteArray() << false << QStringList{"A~1.BMP", "A~2.BMP"};
        QTest::newRow("two long names that differ in case")
            << RawNames{RawFile("LOGO~1.BMP", u"Logo.bmp", "first"),
                        RawFile("LOGO~2.BMP", u"LOGO.bmp", "second")}
            << QStringLiteral("Logo.bmp") << QByteArrayList{"LOGO.bmp", "Logo.bmp"} << QByteArray()
            << false << QStringList{"LOGO~1.BMP", "LOGO~2.BMP"};
        QTest::newRow("a long name beside the 8.3 name it is spelled as")
            << RawNames{RawFile("LOGO~1.SYS", u"logo.sys", "long"),
                        RawFile("LOGO.SYS", u"", "short")}
            << QStringLiteral("logo.sys") << QByteArrayList{"LOGO.SYS", "logo.sys"} << QByteArray()
            << false << QStringList{"LOGO~1.SYS", "LOGO.SYS"};
        QTest::newRow("a long name that is another entry's 8.3 name")
            << RawNames{RawFile("FOOBAR~1.BMP", u"foo bar.bmp", "first"),
                        RawFile("FOOBAR~2.BMP", u"foobar~1.bmp", "second")}
            << QStringLiteral("foo bar.bmp") << QByteArrayList{"foo bar.bmp", "foobar~1.bmp"}
            << QByteArray() << false << QStringList{"FOOBAR~1.BMP", "FOOBAR~2.BMP"};
        QTest::newRow("a question mark in a long name beside its printed twin")
            << RawNames{RawFile("Q~1.BMP", u"q?.bmp", "mark"), RawFile("Q_.BMP", u"", "twin")}
            << QStringLiteral("q_.bmp") << QByteArrayList{"Q_.BMP", "q_.bmp"} << QByteArray()
            << false << QStringList{"Q~1.BMP", "Q_.BMP"};
        // Typed with its escape, the name is one component, beside a folder
        // "x". Such names are printed as stored and read by their 8.3
        // names; mtools gives no new file such a name, so they are not
        // replaced.
        QTest::newRow("a backslash in a long name")
            << RawNames{RawFile("X_Y~1.BMP", u"x\\y.bmp", "slash"),
                        RawName{"X", u"", "inner", true}}
            << QStringLiteral("x%5Cy.bmp") << QByteArrayList{"x\\y.bmp"} << QByteArray("slash")
            << false << QStringList();
        QTest::newRow("a bar in a long name")
            << RawNames{RawFile("A_B~1.BMP", u"a|b.bmp", "bar"), other} << QStringLiteral("a|b.bmp")
            << QByteArrayList{"B.BMP", "a|b.bmp"} << QByteArray("bar") << false << QStringList();
        QTest::newRow("a long name, letter case aside")
            << RawNames{RawFile("LONGPI~1.BMP", u"Long Picture Name.bmp", "long"),
                        RawFile("LONG.BMP", u"", "other")}
            << QStringLiteral("long picture NAME.BMP")
            << QByteArrayList{"LONG.BMP", "Long Picture Name.bmp"} << QByteArray("long") << true
            << QStringList();
        QTest::newRow("a folder under an unpaired surrogate")
            << RawNames{RawName{"F~1", u"f\xD800", "inside", true},
                        RawName{"F_", u"", "twin", true}}
            << QStringLiteral("f_\\logo.sys") << QByteArrayList() << QByteArray() << false
            << QStringList{"F~1", "F_"};
        QTest::newRow("a file in a folder under an unpaired surrogate")
            << RawNames{RawName{"F~1", u"f\xD800", "inside", true}, other}
            << QStringLiteral("f_\\logo.sys") << QByteArrayList{"B.BMP"} << QByteArray("inside")
            << true << QStringList();
    }
    void aNameMtoolsCannotPrintNamesItsOwnEntry() {
        QFETCH(RawNames, entries);
        QFETCH(QString, row);
        QFETCH(QByteArrayList, shown);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, installs);
        QFETCH(QStringList, named);
        ImageMap map(entries);
        QVERIFY(FsckClean(map.image, map.kind));
        const DriveFileSystem files = map.files();
        QCOMPARE(ListedNames(files, QStringLiteral("c:\\")), shown);

        const QString path = QStringLiteral("c:\\") + row;
        auto refused = [&](const PlatformError& e) {
            // The component that names the entry, and the entries it may be.
            const QString component = QStringLiteral("c:\\") + row.section(u'\\', 0, 0);
            QVERIFY2(e.description().contains(component), qPrintable(e.description()));
            for (const QString& name : named) {
                QVERIFY2(e.description().contains(name), qPrintable(e.description()));
            }
        };
        try {
            const QByteArray read = ReadAll(files.OpenForReading(path));
            QVERIFY2(!bytes.isEmpty(), read.constData());
            QCOMPARE(read, bytes);
        } catch (const PlatformError& e) {
            QVERIFY2(bytes.isEmpty(), qPrintable(e.description()));
            refused(e);
        }

        const QByteArray before = ImageBytes(map.image);
        map.writeHost(QStringLiteral("p.bmp"), "new picture");
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), path);
            QVERIFY2(installs, "installed over a name that was to be refused");
        } catch (const PlatformError& e) {
            QVERIFY2(!installs, qPrintable(e.description()));
            if (bytes.isEmpty()) {
                refused(e);
            }
            QVERIFY(ImageBytes(map.image) == before);
            // Neither entry is lost to what comes next: a listing, and a
            // write elsewhere, which recovers first. mtype, handed a name
            // that two entries answer to, gives both.
            QByteArrayList typed;
            for (const RawName& entry : entries) {
                typed.append(map.typed(QStringLiteral("::") + entry.shortName +
                                       (entry.folder ? QStringLiteral("/LOGO.SYS") : QString())));
                QVERIFY(typed.last().contains(entry.bytes));
            }
            QCOMPARE(ListedNames(map.files(), QStringLiteral("c:\\")), shown);
            QCOMPARE(WriteElsewhere(map.files(), QStringLiteral("a:\\p.bmp"),
                                    QStringLiteral("c:\\windows\\other.tst")),
                     QString());
            for (qsizetype i = 0; i < entries.size(); ++i) {
                QCOMPARE(map.typed(QStringLiteral("::") + entries[i].shortName +
                                   (entries[i].folder ? QStringLiteral("/LOGO.SYS") : QString())),
                         typed[i]);
            }
            QVERIFY(FsckClean(map.image, map.kind));
            return;
        }
        QVERIFY(FsckClean(map.image, map.kind));
        QCOMPARE(ReadAll(map.files().OpenForReading(path)), QByteArray("new picture"));
        // mtools may keep a lower-case 8.3 name in upper case.
        QCOMPARE(Lowered(ListedNames(map.files(), QStringLiteral("c:\\"))), Lowered(shown));
        for (const RawName& entry : entries.mid(1)) {
            const QString file = QStringLiteral("::") + entry.shortName +
                                 (entry.folder ? QStringLiteral("/LOGO.SYS") : QString());
            QCOMPARE(map.typed(file), entry.bytes);
        }
    }

    // A replacement cut short once its copy was marked whole, of a file whose
    // long name mdir prints otherwise than it is stored: recovery finds the
    // file by its 8.3 name, not by the printed name, which mtools would take
    // for another entry or for none. Beside an entry printed alike the
    // journal tells no file apart, and nothing is touched.
    void recoveryFindsTheFileByItsShortName_data() {
        QTest::addColumn<RawNames>("entries");
        QTest::addColumn<QByteArrayList>("listed"); // the root's files afterwards, lower case
        QTest::addColumn<QStringList>("typed");     // 8.3 names read afterwards...
        QTest::addColumn<QByteArrayList>("bytes");  // ...and what each holds
        QTest::newRow("an unpaired surrogate alone")
            << RawNames{RawFile("A~1.BMP", u"a\xD800.bmp", "lone")} << QByteArrayList{"a_.bmp"}
            << QStringList{"A_.BMP"} << QByteArrayList{"new picture"};
        QTest::newRow("an unpaired surrogate beside its printed twin")
            << RawNames{RawFile("A~1.BMP", u"a\xD800.bmp", "lone"), RawFile("A_.BMP", u"", "twin")}
            << QByteArrayList{"a_.bmp", "a_.bmp"} << QStringList{"A~1.BMP", "A_.BMP"}
            << QByteArrayList{"lone", "twin"};
    }
    void recoveryFindsTheFileByItsShortName() {
        QFETCH(RawNames, entries);
        QFETCH(QByteArrayList, listed);
        QFETCH(QStringList, typed);
        QFETCH(QByteArrayList, bytes);
        ImageMap map(entries);
        // As a replacement of the row "a_.bmp" leaves the image once its copy
        // is marked whole.
        WriteWithMtools(map.volume(), QStringLiteral("::KORVANE.JNL"),
                        "korvane journal 1\nk:/\na_.bmp\nA\nend\n");
        WriteWithMtools(map.volume(), QStringLiteral("::~KORVANE.NEW"), "new picture");
        RunTool(QStringLiteral("mattrib"),
                {QStringLiteral("-i"), map.volume(), QStringLiteral("-a"), QStringLiteral("+h"),
                 QStringLiteral("::~KORVANE.NEW")});
        QVERIFY(FsckClean(map.image, map.kind));
        const QByteArray before = ImageBytes(map.image);
        QByteArrayList names;
        try {
            names = Lowered(ListedNames(map.files(), QStringLiteral("c:\\")));
        } catch (const PlatformError& e) {
            QFAIL(qPrintable(e.description()));
        }
        // A read sees the file as recovery will leave it, and writes nothing.
        QCOMPARE(names, listed);
        QVERIFY(ImageBytes(map.image) == before);
        map.writeHost(QStringLiteral("o.bmp"), "other");
        QCOMPARE(WriteElsewhere(map.files(), QStringLiteral("a:\\o.bmp"),
                                QStringLiteral("c:\\windows\\other.tst")),
                 QString());
        QCOMPARE(Lowered(ListedNames(map.files(), QStringLiteral("c:\\"))), listed);
        for (qsizetype i = 0; i < typed.size(); ++i) {
            QCOMPARE(map.typed(QStringLiteral("::") + typed[i]), bytes[i]);
        }
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
        QVERIFY(FsckClean(map.image, map.kind));
    }

    // An image in any state: reads change none of its bytes, run no repair
    // and act on no journal, and see c:\WINDOWS\LOGOW.SYS as old or new,
    // never under a temporary name.
    void readsWriteNothingAndSeeOldOrNew_data() {
        QTest::addColumn<int>("state"); // steps of a cut replacement, or one below
        QTest::addColumn<bool>("flagBefore");
        QTest::addColumn<bool>("clearedSince"); // the flag cleared after the cut
        QTest::newRow("the dirty flag set") << -1 << true << false;
        QTest::newRow("cross-linked, the dirty flag set") << -2 << true << false;
        QTest::newRow("a KORVANE.JNL of the user's, the dirty flag set") << -3 << true << false;
        AddCutSteps();
        // The old system's disk check, or Korvane's own repair cut short
        // before it set the flag again, can clear the flag under a cut
        // replacement: the journal and the temporaries still tell.
        for (int steps = 1; steps < kProtocolSteps; ++steps) {
            QTest::addRow("cut after %d steps, the flag cleared since", steps)
                << steps << false << true;
        }
    }
    void readsWriteNothingAndSeeOldOrNew() {
        QFETCH(int, state);
        QFETCH(bool, flagBefore);
        const bool clearedSince = QTest::currentDataTag() != nullptr &&
                                  QByteArray(QTest::currentDataTag()).endsWith("cleared since");
        ImageMap map(ImageKind::Fat16);
        QByteArray expected = kOldLogo;
        if (state >= 0) {
            CutReplacement(map, state, flagBefore);
            if (clearedSince) {
                SetFlag(map.image, map.kind, false);
            }
            expected = state >= kWholeAfter ? kNewLogo : kOldLogo;
        } else {
            WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS"), kOldLogo);
            if (state == -2) {
                WriteWithMtools(map.volume(), QStringLiteral("::A.BMP"), QByteArray(30000, 'a'));
                WriteWithMtools(map.volume(), QStringLiteral("::B.BMP"), QByteArray(50000, 'b'));
                LinkCluster(map.image, map.kind,
                            FirstCluster(map.volume(), QStringLiteral("::B.BMP")),
                            FirstCluster(map.volume(), QStringLiteral("::A.BMP")) + 1);
            } else if (state == -3) {
                WriteWithMtools(map.volume(), QStringLiteral("::KORVANE.JNL"), "my notes\n");
            }
            SetFlag(map.image, map.kind, true);
        }
        const QByteArray before = ImageBytes(map.image);
        const DriveFileSystem files = map.files();
        const QString logo = QStringLiteral("c:\\windows\\logow.sys");
        const std::vector<std::pair<const char*, std::function<void()>>> reads = {
            {"list",
             [&] {
                 QCOMPARE(files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\windows")),
                                          FilePattern(QStringLiteral("*"))),
                          QStringList({"LOGOW.SYS"}));
                 const QStringList root =
                     files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\")),
                                     FilePattern(QStringLiteral("*")));
                 QVERIFY2(!root.join(u' ').contains(QStringLiteral("KORVANE")) ||
                              (state == -3 && root.contains(QStringLiteral("KORVANE.JNL"))),
                          qPrintable(root.join(u' ')));
             }},
            {"resolve",
             [&] {
                 QCOMPARE(files.Resolve(logo).drivePath(),
                          QStringLiteral("c:\\WINDOWS\\LOGOW.SYS"));
             }},
            {"kind",
             [&] {
                 QCOMPARE(files.LookUpName(logo), QStringLiteral("LOGOW.SYS"));
                 for (const QString& temporary : {QStringLiteral("c:\\windows\\~korvane.new"),
                                                  QStringLiteral("c:\\windows\\~korvane.old")}) {
                     QCOMPARE(files.LookUpName(temporary), QString());
                 }
             }},
            {"label",
             [&] { QVERIFY(files.ImageDescription('c').startsWith(QStringLiteral("old.img"))); }},
            {"open for reading", [&] { QCOMPARE(ReadAll(files.OpenForReading(logo)), expected); }},
        };
        for (const auto& [name, read] : reads) {
            read();
            if (QTest::currentTestFailed()) {
                QFAIL(name);
            }
            QVERIFY2(ImageBytes(map.image) == before, name);
        }
    }

    // The next write finishes or undoes a cut replacement first: the file
    // holds what reads saw, nothing of the replacement is left, the dirty
    // flag is as the old system left it, and the volume is whole.
    void recoveryAtTheNextWriteLeavesOldOrNew_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("flagBefore");
        AddCutSteps();
    }
    void recoveryAtTheNextWriteLeavesOldOrNew() {
        QFETCH(int, steps);
        QFETCH(bool, flagBefore);
        ImageMap map(ImageKind::Fat16);
        CutReplacement(map, steps, flagBefore);
        map.writeHost(QStringLiteral("p.bmp"), "other");
        QCOMPARE(WriteElsewhere(map.files(), QStringLiteral("a:\\p.bmp"),
                                QStringLiteral("c:\\other.tst")),
                 QString());
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/LOGOW.SYS")),
                 steps >= kWholeAfter ? kNewLogo : kOldLogo);
        QCOMPARE(map.bare(QStringLiteral("::WINDOWS")), QByteArray("::/WINDOWS/LOGOW.SYS\n"));
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE"));
        const QByteArray attributes =
            RunTool(QStringLiteral("mattrib"),
                    {QStringLiteral("-i"), map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS")})
                .output;
        QVERIFY2(attributes.startsWith("  A      "), attributes.constData());
        QCOMPARE(FlagSet(map.image, map.kind), flagBefore);
        QVERIFY(CleanApartFromTheFlag(map.image, map.kind));
    }

    // A write to the cut replacement's own file: the path it was given was
    // resolved by a read, which may address the entry that holds the file's
    // bytes under a temporary's name; once recovery has run, it is looked up
    // again, and the write goes through.
    void aWriteToTheCutFileItselfGoesThrough_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("flagBefore");
        AddCutSteps();
    }
    void aWriteToTheCutFileItselfGoesThrough() {
        QFETCH(int, steps);
        QFETCH(bool, flagBefore);
        ImageMap map(ImageKind::Fat16);
        CutReplacement(map, steps, flagBefore);
        map.writeHost(QStringLiteral("p.bmp"), "the picture");
        map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\windows\\logow.sys"));
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/LOGOW.SYS")), QByteArray("the picture"));
        QCOMPARE(map.bare(QStringLiteral("::WINDOWS")), QByteArray("::/WINDOWS/LOGOW.SYS\n"));
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE"));
        QCOMPARE(FlagSet(map.image, map.kind), flagBefore);
        QVERIFY(CleanApartFromTheFlag(map.image, map.kind));
    }

    // A journal whose record does not match the entries it names (planted,
    // or of another replacement): recovery removes and renames nothing, and
    // drops the journal.
    void aJournalThatDoesNotMatchItsEntriesTouchesNothing_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("clusterDelta");
        QTest::addColumn<QByteArray>("newLine");
        QTest::newRow("~KORVANE.OLD at another cluster") << 6 << 1 << QByteArray();
        QTest::newRow("the file at another cluster") << 5 << 1 << QByteArray();
        QTest::newRow("~KORVANE.NEW longer than the copy") << 5 << 0 << QByteArray("new 4000");
        QTest::newRow("~KORVANE.NEW longer, beside ~KORVANE.OLD") << 6 << 0 << QByteArray("new 10");
    }
    void aJournalThatDoesNotMatchItsEntriesTouchesNothing() {
        QFETCH(int, steps);
        QFETCH(int, clusterDelta);
        QFETCH(QByteArray, newLine);
        ImageMap map(ImageKind::Fat16);
        CutReplacement(map, steps, false, {clusterDelta, newLine});
        const QByteArray folder = map.bare(QStringLiteral("::WINDOWS"));
        map.writeHost(QStringLiteral("p.bmp"), "other");
        QCOMPARE(WriteElsewhere(map.files(), QStringLiteral("a:\\p.bmp"),
                                QStringLiteral("c:\\other.tst")),
                 QString());
        QCOMPARE(map.bare(QStringLiteral("::WINDOWS")), folder);
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/~KORVANE.NEW")), kNewLogo);
        QCOMPARE(map.typed(steps >= 6 ? QStringLiteral("::WINDOWS/~KORVANE.OLD")
                                      : QStringLiteral("::WINDOWS/LOGOW.SYS")),
                 kOldLogo);
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
        QVERIFY(FsckClean(map.image, map.kind));
    }

    // A volume that the old system left damaged (cross-linked files) and
    // dirty, with a root KORVANE.JNL: reads change nothing, and a write is
    // refused before it writes, saying how to repair the volume for the
    // image's layout. Nothing repairs it behind the user's back: not for a
    // file of the user's that reads like the start of a journal, and not for
    // a journal of Korvane's whose copy was cut short before the old system
    // damaged the volume (fsck.fat -a would cut B.BMP short).
    void aDamagedVolumeIsNeverRepairedAndSaysHow_data() {
        QTest::addColumn<ImageKind>("kind");
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QStringList>("said");
        const QStringList floppy{"fsck.fat -a IMAGE", "ScanDisk"};
        QTest::newRow("a floppy") << ImageKind::Fat12Floppy << QByteArray("my notes\n") << floppy;
        QTest::newRow("a partition of an MBR disk")
            << ImageKind::MbrFat16 << QByteArray("my notes\n")
            << QStringList{"losetup -P --show -f IMAGE", "fsck.fat -a /dev/loopNp1", "ScanDisk"};
        QTest::newRow("an empty KORVANE.JNL") << ImageKind::Fat12Floppy << QByteArray() << floppy;
        QTest::newRow("a KORVANE.JNL that starts like a journal")
            << ImageKind::Fat12Floppy << QByteArray("korv") << floppy;
        QTest::newRow("a journal of Korvane's, cut after its journal")
            << ImageKind::Fat12Floppy
            << QByteArray("korvane journal 2\nchecked clean, dirty flag 0\nk:/\nLOGO.SYS\nA\n"
                          "old none\nnew 1\nend\n")
            << (QStringList(floppy) << QStringLiteral("A copy of Korvane's was cut short"));
    }
    void aDamagedVolumeIsNeverRepairedAndSaysHow() {
        QFETCH(ImageKind, kind);
        QFETCH(QByteArray, journal);
        QFETCH(QStringList, said);
        if (const QString why = WhyKindCannotBeWritten(kind); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        ImageMap map(kind);
        const int cluster = kind == ImageKind::Fat12Floppy ? 512 : 2048;
        WriteWithMtools(map.volume(), QStringLiteral("::A.BMP"), QByteArray(6 * cluster, 'a'));
        WriteWithMtools(map.volume(), QStringLiteral("::B.BMP"), QByteArray(10 * cluster, 'b'));
        WriteWithMtools(map.volume(), QStringLiteral("::KORVANE.JNL"), journal);
        LinkCluster(map.image, kind, FirstCluster(map.volume(), QStringLiteral("::B.BMP")) + 3,
                    FirstCluster(map.volume(), QStringLiteral("::A.BMP")) + 1);
        SetFlag(map.image, kind, true);
        QVERIFY(!CleanApartFromTheFlag(map.image, kind));
        const QByteArray before = ImageBytes(map.image);
        map.writeHost(QStringLiteral("p.bmp"), "p");
        const DriveFileSystem files = map.files();
        // A file that is a journal's start is taken for one cut short, and
        // reads do not show it.
        const bool korvanes = journal.startsWith("korvane journal") ||
                              QByteArray("korvane journal 2\n").startsWith(journal);
        QCOMPARE(ListedNames(files, QStringLiteral("c:\\")),
                 korvanes ? QByteArrayList({"A.BMP", "B.BMP"})
                          : QByteArrayList({"A.BMP", "B.BMP", "KORVANE.JNL"}));
        QVERIFY(ImageBytes(map.image) == before);
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("written to a damaged volume");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), EIO);
            for (QString words : said) {
                words.replace(QStringLiteral("IMAGE"), map.image);
                QVERIFY2(e.description().contains(words), qPrintable(e.description()));
            }
        }
        QVERIFY(ImageBytes(map.image) == before);
    }

    // Korvane holds its lock only while it writes, so between two writes of
    // one session the old system may run on the image and damage it. The
    // second write checks again, and refuses, rather than writing over a
    // cross-linked file; an image nobody else touched is not checked again.
    void damageBetweenTwoWritesOfASessionIsSeen() {
        ImageMap map(ImageKind::Fat12Floppy);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), QByteArray(3000, 'o'));
        const QByteArray precious(3000, 'p');
        WriteWithMtools(map.volume(), QStringLiteral("::FILEA.DAT"), precious);
        map.writeHost(QStringLiteral("p.bmp"), QByteArray(3000, 'n'));
        const DriveFileSystem files = map.files();
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        // The old system's crash: LOGO.SYS's chain runs into FILEA.DAT's.
        LinkCluster(map.image, map.kind, FirstCluster(map.volume(), QStringLiteral("::LOGO.SYS")),
                    FirstCluster(map.volume(), QStringLiteral("::FILEA.DAT")));
        QVERIFY(!FsckClean(map.image, map.kind));
        const QByteArray before = ImageBytes(map.image);
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("written over a volume damaged since the session's last write");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), EIO);
            QVERIFY2(e.description().contains(QStringLiteral("damaged")),
                     qPrintable(e.description()));
        }
        QVERIFY(ImageBytes(map.image) == before);
        QCOMPARE(map.typed(QStringLiteral("::FILEA.DAT")), precious);
    }

    // A path resolved before the write names the file by its 8.3 name. If
    // another program renames the file meanwhile and a new file takes that
    // 8.3 name, the write must not replace (and so delete) the new file: it
    // is looked up again under the lock, by the name that was resolved.
    void aResolutionGoneStaleWritesToTheNameItResolved() {
        ImageMap map(ImageKind::Fat12Floppy);
        WriteWithMtools(map.volume(), QStringLiteral("::Long picture.bmp"), "old picture");
        map.writeHost(QStringLiteral("p.bmp"), "new picture");
        const DriveFileSystem files = map.files();
        const ResolvedPath resolved = files.Resolve(QStringLiteral("c:\\long picture.bmp"));
        QVERIFY(!resolved.driveNames.empty());
        QCOMPARE(resolved.driveNames.back(), std::string("LONGPI~1.BMP"));
        const auto tool = [&](const QString& program, const QStringList& arguments) {
            QCOMPARE(RunTool(program, QStringList{QStringLiteral("-i"), map.volume()} + arguments)
                         .status,
                     0);
        };
        tool(QStringLiteral("mren"),
             {QStringLiteral("::Long picture.bmp"), QStringLiteral("::Picture2.bmp")});
        WriteWithMtools(map.volume(), QStringLiteral("::Long picnic.bmp"), "precious");
        QCOMPARE(FirstCluster(map.volume(), QStringLiteral("::LONGPI~1.BMP")),
                 FirstCluster(map.volume(), QStringLiteral("::Long picnic.bmp")));
        ImageDrive drive('c', map.image.toStdString(), map.image);
        drive.replace(resolved, files.OpenForReading(QStringLiteral("a:\\p.bmp")),
                      QStringLiteral("a:\\p.bmp"));
        QCOMPARE(map.typed(QStringLiteral("::Long picnic.bmp")), QByteArray("precious"));
        QCOMPARE(map.typed(QStringLiteral("::Picture2.bmp")), QByteArray("old picture"));
        QCOMPARE(map.typed(QStringLiteral("::Long picture.bmp")), QByteArray("new picture"));
        QVERIFY(FsckClean(map.image, map.kind));
    }

    // A dirty flag that the old system left set is no damage: a write goes
    // through (fsck.fat -n complains of the flag, and of the boot sector's
    // backup on FAT32, and of nothing else) and leaves the flag set.
    void aFlagTheOldSystemLeftSetIsNoDamageAndStays_data() { AddKinds(); }
    void aFlagTheOldSystemLeftSetIsNoDamageAndStays() {
        QFETCH(ImageKind, kind);
        if (const QString why = WhyKindCannotBeWritten(kind); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        ImageMap map(kind);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), "old logo");
        SetFlag(map.image, kind, true);
        QVERIFY(!FsckClean(map.image, kind));
        map.writeHost(QStringLiteral("p.bmp"), "new picture");
        map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(map.typed(QStringLiteral("::LOGO.SYS")), QByteArray("new picture"));
        QVERIFY(FlagSet(map.image, kind));
        QVERIFY(CleanApartFromTheFlag(map.image, kind));
    }

    // A path that did not come from the image's own resolution, its 8.3
    // names not known, is looked up again rather than taken for a shorter
    // one.
    void aPathWithoutItsShortNamesIsLookedUpAgain() {
        ImageMap map(RawNames{RawName{"F~1", u"f\xD800", "inside", true}});
        ResolvedPath path;
        path.letter = 'c';
        path.components = QStringList{QStringLiteral("f_"), QStringLiteral("logo.sys")};
        path.existing = 2;
        QCOMPARE(ReadAll(map.files().OpenForReading(path)), QByteArray("inside"));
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
        // Damaged containers: QEMU does not take them for their formats.
        QTest::newRow("qcow2") << qcow << QStringLiteral("qcow2");
        QTest::newRow("VDI") << vdi << QStringLiteral("VDI");
        QTest::newRow("VMDK") << QByteArray("KDMV") << QStringLiteral("VMDK");
        QByteArray differencing(512, '\0');
        differencing.replace(0, 8, "conectix");
        differencing[63] = 4;
        QTest::newRow("differencing VHD") << differencing << QStringLiteral("differencing");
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

    // A file whose directory entry gives another size than its cluster
    // chain holds: mtype gives what the chain holds, up to the size, and
    // ends well either way. A read that does not come to the size is
    // refused, and nothing is installed from it; a chain that runs past the
    // size is read to the size, as mtools and the old system read it.
    void aReadMustComeToTheSizeOfItsEntry_data() {
        QTest::addColumn<int>("written"); // the bytes mtools wrote, 512 to a cluster
        QTest::addColumn<int>("stored");  // the size the entry is then given
        QTest::addColumn<bool>("refused");
        QTest::newRow("a chain that ends before the size") << 2048 << 5000 << true;
        QTest::newRow("a chain that ends within the size's last cluster") << 2048 << 2049 << true;
        QTest::newRow("a chain that runs past the size") << 5000 << 2048 << false;
        QTest::newRow("an empty entry with a chain") << 2048 << 0 << false;
    }
    void aReadMustComeToTheSizeOfItsEntry() {
        QFETCH(int, written);
        QFETCH(int, stored);
        QFETCH(bool, refused);
        ImageMap map(ImageKind::Fat12Floppy);
        QByteArray bytes(written, '\0');
        for (int i = 0; i < written; ++i) {
            bytes[i] = char('a' + i % 26);
        }
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), bytes);
        SetStoredSize(map.image, "LOGO.SYS", quint32(stored));
        const QByteArray before = ImageBytes(map.image);
        const DriveFileSystem files = map.files();
        const QString source = QStringLiteral("c:\\logo.sys");
        // fsck.fat finds such a volume damaged, so only the host drive takes
        // a copy of a file that is read whole.
        const QString host = QStringLiteral("a:\\logo.bmp");
        QFile copied(map.dir.filePath(QStringLiteral("a/logo.bmp")));
        if (!refused) {
            QCOMPARE(ReadAll(files.OpenForReading(source)), bytes.left(stored));
            files.CopyFile(source, host);
            QVERIFY(copied.open(QIODevice::ReadOnly));
            QCOMPARE(copied.readAll(), bytes.left(stored));
            return;
        }
        for (const QString& destination :
             {QString(), host, QStringLiteral("c:\\windows\\logow.sys")}) {
            try {
                if (destination.isEmpty()) {
                    ReadAll(files.OpenForReading(source));
                } else {
                    files.CopyFile(source, destination);
                }
                QFAIL("a file was read short of its size");
            } catch (const PlatformError& e) {
                QCOMPARE(e.number(), EIO);
                for (const QString& said :
                     {QStringLiteral("c:\\LOGO.SYS"), QString::number(stored),
                      QString::number(written), QStringLiteral("FAT may be damaged")}) {
                    QVERIFY2(e.description().contains(said), qPrintable(e.description()));
                }
            }
        }
        QVERIFY(ImageBytes(map.image) == before);
        QVERIFY(!map.bare(QStringLiteral("::WINDOWS")).contains("LOGOW"));
        QVERIFY(!copied.exists());
    }

    // The image swapped for a FIFO once the map was read: opening one to
    // read waits for a writer, and reading it waits for bytes, so the next
    // listing must refuse it at once. The listing runs in a child that an
    // alarm stops after 20 seconds, so that a wait shows as a failure. The
    // child has no capabilities, so that, as for any user, a FIFO that it
    // may only read is not opened for writing.
    void anImageSwappedForAFifoIsRefusedAtOnce_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("a FIFO it may only read") << 0444;
        QTest::newRow("a FIFO it may write") << 0644;
    }
    void anImageSwappedForAFifoIsRefusedAtOnce() {
        QFETCH(int, mode);
        ImageMap map(ImageKind::Fat12Floppy);
        const DriveFileSystem files = map.files();
        QVERIFY(QFile::remove(map.image));
        const QByteArray path = map.image.toLocal8Bit();
        QVERIFY(::mkfifo(path.constData(), mode_t(mode)) == 0);
        QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
        const pid_t child = ::fork();
        if (child == 0) {
            __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct none[2] = {};
            if (::syscall(SYS_capset, &header, none) != 0) {
                ::_exit(10);
            }
            ::alarm(20);
            int status = 11;
            try {
                files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\")),
                                FilePattern(QStringLiteral("*")));
            } catch (const PlatformError& e) {
                status = e.number() == ENODEV && e.description().contains(QStringLiteral(
                                                     "is no longer a disk image file"))
                             ? 0
                             : 12;
            }
            ::_exit(status);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(!WIFSIGNALED(status), "the listing waited on the FIFO");
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10) {
            QSKIP("the capabilities of a child cannot be dropped here");
        }
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A destination that cannot be written is reported before anything is:
    // below no folder, or under a new name that mtools would refuse or
    // change. That name is the new name of the copy's last rename, which
    // recovery tries again at each open: refused, it would leave the image
    // half way for good; changed, the file would get another name than the
    // one asked for.
    void aDestinationItCannotWriteIsReportedAndNothingWritten_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("said");
        const QString noFolder = QStringLiteral("does not exist");
        const QString notAsWritten = QStringLiteral("as it is written");
        QTest::newRow("no such folder")
            << QStringLiteral("c:\\nowhere\\logo.sys") << ENOENT << noFolder;
        QTest::newRow("below a file")
            << QStringLiteral("c:\\logo.sys\\logo.sys") << ENOENT << noFolder;
        QTest::newRow("a bar") << QStringLiteral("c:\\logo|1.sys") << EINVAL << notAsWritten;
        QTest::newRow("an asterisk") << QStringLiteral("c:\\logo*.sys") << EINVAL << notAsWritten;
        QTest::newRow("a question mark")
            << QStringLiteral("c:\\logo?.sys") << EINVAL << notAsWritten;
        QTest::newRow("a colon") << QStringLiteral("c:\\n:logo.sys") << EINVAL << notAsWritten;
        QTest::newRow("a quotation mark")
            << QStringLiteral("c:\\\"logo\".sys") << EINVAL << notAsWritten;
        QTest::newRow("an escaped backslash")
            << QStringLiteral("c:\\a%5Clogo.sys") << EINVAL << notAsWritten;
        QTest::newRow("a control character")
            << QStringLiteral("c:\\logo%01.sys") << EINVAL << notAsWritten;
        QTest::newRow("a character past U+FFFF")
            << QStringLiteral("c:\\logo\U0001F600.sys") << EINVAL << notAsWritten;
        QTest::newRow("a byte that is not UTF-8")
            << QStringLiteral("c:\\log%F6.sys") << EINVAL << notAsWritten;
        QTest::newRow("a space at its end")
            << QStringLiteral("c:\\logo.sys ") << EINVAL << notAsWritten;
        QTest::newRow("a dot at its end") << QStringLiteral("c:\\logo.") << EINVAL << notAsWritten;
        QTest::newRow("a bar, in a folder")
            << QStringLiteral("c:\\windows\\logo|w.sys") << EINVAL << notAsWritten;
    }
    void aDestinationItCannotWriteIsReportedAndNothingWritten() {
        QFETCH(QString, destination);
        QFETCH(int, number);
        QFETCH(QString, said);
        ImageMap map(ImageKind::Fat12Floppy);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), "logo");
        map.writeHost(QStringLiteral("p.bmp"), "p");
        const QByteArray before = ImageBytes(map.image);
        try {
            map.files().CopyFile(QStringLiteral("a:\\p.bmp"), destination);
            QFAIL("a file was written where it could not be");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), number);
            QVERIFY2(e.description().contains(said), qPrintable(e.description()));
        }
        QVERIFY(ImageBytes(map.image) == before);
        // Nothing was left half way: the next copy goes through.
        map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(map.typed(QStringLiteral("::LOGO.SYS")), QByteArray("p"));
        QVERIFY(FsckClean(map.image, map.kind));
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

    // Listings as other builds of mtools print them, with "?" for a
    // character they cannot show (this one prints a stored "?" as "_"): a
    // printed "?" is no stored name, and is never handed on.
    void aPrintedQuestionMarkIsNoStoredName_data() {
        QTest::addColumn<QByteArray>("line"); // the folder's one entry line
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("distinct");
        QTest::newRow("in a long name")
            << QByteArray("Q~1      BMP         4 2020-01-01 10:00  q?.bmp") << "q?.bmp" << false;
        QTest::newRow("in an 8.3 name")
            << QByteArray("Q?       BMP         4 2020-01-01 10:00 ") << "Q?.BMP" << false;
        QTest::newRow("in neither, by the 8.3 name")
            << QByteArray("Q~1      BMP         4 2020-01-01 10:00  q_.bmp") << "q~1.bmp" << true;
    }
    void aPrintedQuestionMarkIsNoStoredName() {
        QFETCH(QByteArray, line);
        QFETCH(QString, name);
        QFETCH(bool, distinct);
        const QByteArray listing = "Directory for K:/\n\n" + line +
                                   "\n        1 file                    4 bytes\n"
                                   "                          1 000 bytes free\n";
        const auto entries = ParseListing(listing.toStdString());
        QVERIFY(entries && entries->size() == 1);
        const EntryMatch match = MatchEntry(*entries, name.toStdString());
        QCOMPARE(match.entry, &entries->front());
        QCOMPARE(match.distinct(), distinct);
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

    // A folder made under the new copy's name beside a cut replacement is
    // none of Korvane's: recovery leaves it and what it holds, and the
    // journal's file keeps its old bytes.
    void recoveryLeavesAFolderUnderATemporarysName() {
        ImageMap map(ImageKind::Fat16);
        CutReplacement(map, 3, false); // the journal whole and the flag set
        const QString folder = QStringLiteral("::WINDOWS/~KORVANE.NEW");
        QCOMPARE(
            RunTool(QStringLiteral("mmd"), {QStringLiteral("-i"), map.volume(), folder}).status, 0);
        WriteWithMtools(map.volume(), folder + QStringLiteral("/NOTES.TXT"), "my notes");
        map.writeHost(QStringLiteral("p.bmp"), "other");
        QCOMPARE(WriteElsewhere(map.files(), QStringLiteral("a:\\p.bmp"),
                                QStringLiteral("c:\\other.tst")),
                 QString());
        QCOMPARE(map.typed(folder + QStringLiteral("/NOTES.TXT")), QByteArray("my notes"));
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/LOGOW.SYS")), kOldLogo);
        QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
    }

    // A copy that fails for lack of room (the image too full for the new
    // bytes beside the old, refused before anything is written; a root
    // folder with a slot for the journal but none for the new copy, which
    // mcopy fails half way) is undone before its error shows: no journal, no
    // temporary name, the dirty flag clear, the old bytes in place.
    void aFailedCopyIsUndoneAtOnce_data() {
        QTest::addColumn<bool>("rootFull");
        QTest::addColumn<bool>("dirty"); // the dirty flag as the old system left it
        QTest::newRow("too full for the new bytes beside the old") << false << false;
        QTest::newRow("a root folder with a slot for the journal alone") << true << false;
        QTest::newRow("too full, the flag set before") << false << true;
        QTest::newRow("a root slot for the journal alone, the flag set before") << true << true;
    }
    void aFailedCopyIsUndoneAtOnce() {
        QFETCH(bool, rootFull);
        QFETCH(bool, dirty);
        ImageMap map(ImageKind::Fat12Floppy);
        const QByteArray old(rootFull ? 3000 : 900 * 1024, 'o');
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), old);
        map.writeHost(QStringLiteral("big.bmp"), QByteArray(rootFull ? 3000 : 900 * 1024, 'n'));
        if (rootFull) {
            // mcopy copies files until the root has no slot left; one is
            // then freed.
            QTemporaryDir fillers;
            QStringList arguments{QStringLiteral("-i"), map.volume()};
            for (int i = 0; i < 230; ++i) {
                const QString filler = fillers.filePath(QStringLiteral("F%1.TXT").arg(i));
                QFile f(filler);
                QVERIFY(f.open(QIODevice::WriteOnly));
                arguments << filler;
            }
            arguments << QStringLiteral("::");
            QVERIFY(RunTool(QStringLiteral("mcopy"), arguments).status != 0);
            QCOMPARE(RunTool(QStringLiteral("mdel"),
                             {QStringLiteral("-i"), map.volume(), QStringLiteral("::F0.TXT")})
                         .status,
                     0);
        }
        SetFlag(map.image, map.kind, dirty);
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\big.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("copied into an image without room for it");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), ENOSPC);
        }
        QCOMPARE(FlagSet(map.image, map.kind), dirty);
        const QByteArray root = map.bare(QStringLiteral("::"));
        QVERIFY2(!root.contains("KORVANE"), root.constData());
        QCOMPARE(map.typed(QStringLiteral("::LOGO.SYS")), old);
        QVERIFY(CleanApartFromTheFlag(map.image, map.kind));
    }

    // A replacement needs room for the new copy and the journal beside the
    // old file. Where it lacks a cluster it is refused before anything is
    // written, saying what it needs and what is free; where it has just
    // enough, it goes through.
    void aReplacementNeedsRoomBesideTheOldFile_data() {
        QTest::addColumn<int>("spare"); // clusters free beyond what the copy needs
        QTest::newRow("one cluster short") << -1;
        QTest::newRow("just enough") << 0;
    }
    void aReplacementNeedsRoomBesideTheOldFile() {
        QFETCH(int, spare);
        ImageMap map(ImageKind::Fat12Floppy);
        const int size = 20000;
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), QByteArray(size, 'o'));
        auto freeBytes = [&] {
            const QByteArray listing =
                RunTool(QStringLiteral("mdir"), {QStringLiteral("-i"), map.volume(), "::"})
                    .output.trimmed();
            QByteArray free = listing.mid(listing.lastIndexOf('\n') + 1);
            free.replace("bytes free", "").replace(" ", "");
            return free.toLongLong();
        };
        // The new bytes' clusters and the journal's one, 512 bytes each.
        const qint64 needed = (size + 511) / 512 * 512 + 512;
        WriteWithMtools(map.volume(), QStringLiteral("::FILLER.BIN"),
                        QByteArray(freeBytes() - needed - spare * 512, 'f'));
        const qint64 free = freeBytes();
        QCOMPARE(free, needed + spare * 512);
        map.writeHost(QStringLiteral("p.bmp"), QByteArray(size, 'n'));
        const QByteArray before = ImageBytes(map.image);
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QVERIFY2(spare >= 0, "copied without room for the new file beside the old");
        } catch (const PlatformError& e) {
            QVERIFY2(spare < 0, qPrintable(e.description()));
            QCOMPARE(e.number(), ENOSPC);
            for (const QString& said :
                 {QStringLiteral("%1 bytes free").arg(free), QStringLiteral("needs %1").arg(needed),
                  QStringLiteral("beside the old file"), QStringLiteral("c:\\LOGO.SYS")}) {
                QVERIFY2(e.description().contains(said), qPrintable(e.description()));
            }
            QVERIFY(ImageBytes(map.image) == before);
            return;
        }
        QCOMPARE(map.typed(QStringLiteral("::LOGO.SYS")), QByteArray(size, 'n'));
        QVERIFY(FsckClean(map.image, map.kind));
    }

    // A journal is read from the image: one that names anything but a file
    // in a folder of this image is dropped, and nothing else is touched.
    // A journal in Korvane's form is dropped; a text that is not (a sixth
    // line) is the user's file and is left as it is.
    void aJournalThatLeadsElsewhereIsDropped_data() {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<bool>("dropped");
        auto row = [](const char* tag, const char* folder, const char* name, bool dropped = true) {
            QTest::newRow(tag) << QByteArray("korvane journal 1\n") + folder + "\n" + name +
                                      "\nHSR\nend\n"
                               << dropped;
        };
        row("another drive letter", "n:", "LOGOW.SYS");
        // Each of these would reach k:/WINDOWS but for the check it names.
        row("no drive letter", "../WINDOWS", "LOGOW.SYS");
        row("a folder above the root", "k:/../WINDOWS", "LOGOW.SYS");
        // Refused as a path, and as a name mtools cannot give; followed, it
        // would drop the folder's ~KORVANE.NEW.
        row("a path for a name", "k:/WINDOWS", "../LOGOW.SYS");
        row("a folder for a name", "k:/", "WINDOWS");
        // Six lines: no journal Korvane writes.
        row("attributes that are no attributes", "k:/WINDOWS", "LOGOW.SYS\nx", false);
        QTest::newRow("attributes that are not letters of AHSRN")
            << QByteArray("korvane journal 1\nk:/WINDOWS\nLOGOW.SYS\nx\nend\n") << true;
        // Names the rename of recovery would fail on at every open.
        row("a name mtools cannot give", "k:/WINDOWS", "*.SYS");
        row("a wildcard in the folder", "k:/WINDOWS/*", "LOGOW.SYS");
    }
    void aJournalThatLeadsElsewhereIsDropped() {
        QFETCH(QByteArray, journal);
        QFETCH(bool, dropped);
        ImageMap map(ImageKind::Fat16);
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS"), "old logo");
        WriteWithMtools(map.volume(), QStringLiteral("::WINDOWS/~KORVANE.NEW"), "planted");
        RunTool(QStringLiteral("mattrib"),
                {QStringLiteral("-i"), map.volume(), QStringLiteral("-a"), QStringLiteral("+h"),
                 QStringLiteral("::WINDOWS/~KORVANE.NEW")});
        WriteWithMtools(map.volume(), QStringLiteral("::KORVANE.JNL"), journal);
        const DriveFileSystem files = map.files();
        const QByteArray before = ImageBytes(map.image);
        QCOMPARE(files.ListFiles(files.Resolve(QStringLiteral("c:\\windows")),
                                 FilePattern(QStringLiteral("*"))),
                 QStringList({"LOGOW.SYS"}));
        QVERIFY(ImageBytes(map.image) == before);
        // The next write drops the journal, or is refused beside the user's.
        map.writeHost(QStringLiteral("p.bmp"), "p");
        QCOMPARE(WriteElsewhere(files, QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\other.tst"))
                     .contains(QStringLiteral("KORVANE.JNL")),
                 !dropped);
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/LOGOW.SYS")), QByteArray("old logo"));
        const QByteArray attributes =
            RunTool(QStringLiteral("mattrib"),
                    {QStringLiteral("-i"), map.volume(), QStringLiteral("::WINDOWS/LOGOW.SYS")})
                .output;
        QVERIFY2(!attributes.contains('H') && !attributes.contains('R'), attributes.constData());
        QCOMPARE(files.ListSubdirectories(files.Resolve(QStringLiteral("c:\\"))),
                 QStringList({"WINDOWS"}));
        QCOMPARE(map.typed(QStringLiteral("::WINDOWS/~KORVANE.NEW")), QByteArray("planted"));
        if (dropped) {
            QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
        } else {
            QCOMPARE(map.typed(QStringLiteral("::KORVANE.JNL")), journal);
        }
    }

    // A root file named KORVANE.JNL is Korvane's only when its bytes are a
    // journal, whole (above) or cut short while it was written: then
    // recovery deletes it. Any other is the user's: no listing touches it
    // or the image, and a copy into the image is refused, the name being
    // Korvane's own.
    void aRootFileUnderTheJournalsNameIsDeletedOnlyWhenItIsAJournal_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("dirty"); // the volume's dirty flag set
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("dirtyAfter"); // the flag once the next write is done
        const QByteArray whole = "korvane journal 1\nk:/\nLOGO.SYS\nA\nend\n";
        QTest::newRow("a text of the user's")
            << QByteArray("my notes\n") << false << false << false;
        QTest::newRow("a text of the user's, the volume dirty")
            << QByteArray("my notes\n") << true << false << true;
        QTest::newRow("a journal with a line past its end") << whole + "more\n"
                                                            << true << false << true;
        QTest::newRow("another version of the journal")
            << QByteArray(whole).replace("journal 1", "journal 2") << false << false << false;
        QTest::newRow("a version to come")
            << QByteArray(whole).replace("journal 1", "journal 3") << true << false << true;
        QTest::newRow("an empty line for its folder")
            << QByteArray("korvane journal 1\n\nLOGO.SYS\nA\nend\n") << false << false << false;
        // Where the version cannot be told, a flag that is set may be the
        // old system's, and stays set.
        QTest::newRow("an empty file, the volume dirty") << QByteArray() << true << true << true;
        QTest::newRow("cut short in its first line")
            << QByteArray("korvane jou") << true << true << true;
        // Version 1 set the flag on a volume whose flag was clear.
        QTest::newRow("cut short in its folder line")
            << QByteArray("korvane journal 1\nk:/WIN") << true << true << false;
        QTest::newRow("cut short in its last line")
            << whole.left(whole.size() - 2) << true << true << false;
        QTest::newRow("cut short, the volume checked since")
            << QByteArray("korvane journal 1\nk:/\n") << false << true << false;
        QTest::newRow("version 2 cut short in its record of the flag")
            << QByteArray("korvane journal 2\nchecked clean, dir") << true << true << true;
    }
    void aRootFileUnderTheJournalsNameIsDeletedOnlyWhenItIsAJournal() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, dirty);
        QFETCH(bool, deleted);
        QFETCH(bool, dirtyAfter);
        ImageMap map(ImageKind::Fat12Floppy);
        WriteWithMtools(map.volume(), QStringLiteral("::LOGO.SYS"), "old logo");
        WriteWithMtools(map.volume(), QStringLiteral("::KORVANE.JNL"), bytes);
        SetFlag(map.image, map.kind, dirty);
        const QByteArray before = ImageBytes(map.image);
        map.writeHost(QStringLiteral("p.bmp"), "new picture");
        const DriveFileSystem files = map.files();
        // Reads act on no journal, and on no file of the user's.
        QCOMPARE(files.ListFiles(files.ResolveDirectory(QStringLiteral("c:\\")),
                                 FilePattern(QStringLiteral("*.SYS"))),
                 QStringList({"LOGO.SYS"}));
        QCOMPARE(files.LookUpName(QStringLiteral("c:\\korvane.jnl")),
                 deleted ? QString() : QStringLiteral("KORVANE.JNL"));
        QVERIFY(ImageBytes(map.image) == before);
        if (deleted) {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QVERIFY(!map.bare(QStringLiteral("::")).contains("KORVANE.JNL"));
            QCOMPARE(map.typed(QStringLiteral("::LOGO.SYS")), QByteArray("new picture"));
            QCOMPARE(FlagSet(map.image, map.kind), dirtyAfter);
            QVERIFY(CleanApartFromTheFlag(map.image, map.kind));
            return;
        }
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("copied beside the user's KORVANE.JNL");
        } catch (const PlatformError& e) {
            QCOMPARE(e.number(), EEXIST);
            QVERIFY2(e.description().contains(QStringLiteral("KORVANE.JNL")),
                     qPrintable(e.description()));
        }
        QVERIFY(ImageBytes(map.image) == before);
        QCOMPARE(FlagSet(map.image, map.kind), dirtyAfter);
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
        const QString why = ImageInUse(fd, map.image, false, tablePath.toStdString());
        ::close(fd);
        if (said.isEmpty()) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
        } else {
            QVERIFY2(why.contains(said), qPrintable(why));
        }
    }

    // The refusal names the program that holds the lock, by its name and
    // process number, whichever kind of lock it took; it is a child here,
    // named so that it cannot be taken for the test itself. Asked by another
    // user, who may not look into its descriptors, only a POSIX lock's owner
    // is known (the kernel tells it), and the others are said to be unseen.
    void theProgramHoldingTheLockIsNamed_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("anotherUser");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("said");
        const QString fcntl = QStringLiteral("holds a lock");
        const QString flock = QStringLiteral("(flock)");
        QTest::newRow("fcntl lock, as most emulators take")
            << QStringLiteral("posix") << false << true << fcntl;
        QTest::newRow("open-file-description lock, as QEMU takes")
            << QStringLiteral("ofd") << false << true << fcntl;
        QTest::newRow("flock") << QStringLiteral("flock") << false << true << flock;
        QTest::newRow("fcntl lock, asked by another user")
            << QStringLiteral("posix") << true << true << fcntl;
        QTest::newRow("open-file-description lock, asked by another user")
            << QStringLiteral("ofd") << true << false << fcntl;
        QTest::newRow("flock, asked by another user")
            << QStringLiteral("flock") << true << false << flock;
    }
    void theProgramHoldingTheLockIsNamed() {
        QFETCH(QString, kind);
        QFETCH(bool, anotherUser);
        QFETCH(bool, named);
        QFETCH(QString, said);
        if (anotherUser && ::geteuid() != 0) {
            QSKIP("not root: cannot ask as another user");
        }
        ImageMap map(ImageKind::Fat12Floppy);
        map.writeHost(QStringLiteral("p.bmp"), "p");
        const QByteArray path = map.image.toLocal8Bit();
        const int mode = kind == u"posix" ? 0 : kind == u"ofd" ? 1 : 2;
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::prctl(PR_SET_NAME, "lockholder", 0, 0, 0);
            const int fd = ::open(path.constData(), O_RDWR);
            struct flock lock = {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const bool locked = fd >= 0 && (mode == 0   ? ::fcntl(fd, F_SETLK, &lock) == 0
                                            : mode == 1 ? ::fcntl(fd, F_OFD_SETLK, &lock) == 0
                                                        : ::flock(fd, LOCK_EX | LOCK_NB) == 0);
            [[maybe_unused]] ssize_t written = ::write(ready[1], locked ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        auto stopHolder = qScopeGuard([&] {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
            ::close(ready[0]);
        });
        char locked = 0;
        QCOMPARE(::read(ready[0], &locked, 1), ssize_t(1));
        QCOMPARE(locked, 'y');
        QString why;
        if (anotherUser) {
            // The image is opened first; then the asker becomes nobody.
            int answer[2];
            QVERIFY(::pipe(answer) == 0);
            const pid_t asker = ::fork();
            if (asker == 0) {
                const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
                if (fd < 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setresgid(65534, 65534, 65534) != 0 ||
                    ::setresuid(65534, 65534, 65534) != 0) {
                    ::_exit(1);
                }
                const QByteArray text = ImageInUse(fd, map.image).toUtf8();
                [[maybe_unused]] ssize_t written = ::write(answer[1], text.data(), text.size());
                ::_exit(0);
            }
            ::close(answer[1]);
            const QByteArray text = BytesToEnd(answer[0]);
            ::close(answer[0]);
            int status = 0;
            QCOMPARE(::waitpid(asker, &status, 0), asker);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            why = QString::fromUtf8(text);
        } else {
            try {
                map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
                QFAIL("a locked image was written");
            } catch (const PlatformError& e) {
                QCOMPARE(e.number(), EBUSY);
                why = e.description();
            }
        }
        const QString name = QStringLiteral("(lockholder, process %1)").arg(holder);
        QVERIFY2(why.contains(map.image) && why.contains(said), qPrintable(why));
        QVERIFY2(why.contains(name) == named, qPrintable(why));
        QVERIFY2(why.contains(QStringLiteral("cannot see")) == !named, qPrintable(why));
    }

    // What fsck.fat -n finds is told apart: a volume whole, what a Korvane
    // command cut short leaves (recovery repairs that, and nothing else),
    // and damage of any other kind. Each FAT32 entry is changed in place.
    void tellsWhatACutCommandLeaves_data() {
        QTest::addColumn<int>("cluster"); // whose entry is changed, 0 for none
        QTest::addColumn<quint32>("value");
        QTest::addColumn<bool>("bothFats");
        QTest::addColumn<int>("found"); // a FatCheck
        QTest::newRow("whole") << 0 << 0u << true << int(FatCheck::Clean);
        QTest::newRow("a cluster that no entry holds")
            << 100 << 0x0FFFFFFFu << true << int(FatCheck::Leftovers);
        QTest::newRow("FATs that differ, each whole")
            << 100 << 0x0FFFFFFFu << false << int(FatCheck::Leftovers);
        // The first file's first cluster freed: the user's file is cut.
        QTest::newRow("a file that starts with a free cluster")
            << 3 << 0u << true << int(FatCheck::Damaged);
    }
    void tellsWhatACutCommandLeaves() {
        QFETCH(int, cluster);
        QFETCH(quint32, value);
        QFETCH(bool, bothFats);
        ImageMap map(ImageKind::Fat32);
        WriteWithMtools(map.volume(), QStringLiteral("::X"), QByteArray(3000, 'x'));
        QVERIFY2(map.bare(QStringLiteral("::")).contains("X"), "the file was not made");
        if (cluster != 0) {
            QFile f(map.image);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const QByteArray boot = f.read(512);
            for (int fat = 0; fat < (bothFats ? 2 : 1); ++fat) {
                QVERIFY(f.seek(FatStart(boot, fat) + cluster * 4));
                char entry[4];
                qToLittleEndian(value, entry);
                QCOMPARE(f.write(entry, 4), 4);
            }
        }
        const FatVolume volume =
            FatVolume::OpenForReading(map.image.toStdString(), {'c', map.image});
        QTEST(int(volume.check()), "found");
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
        // The session's check, which runs while the processes are looked
        // at, finds the FATs apart: the server is still what the user hears,
        // not a repair to run on an image in use.
        QTest::newRow("FUSE mount, the image looking damaged")
            << QStringLiteral("fuse, damaged") << QStringLiteral("mounted through FUSE");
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
        // What holds the image lets it go, also where the test fails.
        const auto release = [&] {
            if (held >= 0) {
                ::close(std::exchange(held, -1));
            }
            if (!loop.isEmpty()) {
                RunTool(QStringLiteral("losetup"), {QStringLiteral("-d"), std::exchange(loop, {})});
            }
        };
        const auto releaseOnFailure = qScopeGuard(release);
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
            if (holder.endsWith(u"damaged")) {
                // An entry of the second FAT set apart from the first's.
                QFile f(map.image);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.seek(FatStart(f.read(512), 1) + 5 * 2));
                QCOMPARE(f.write("\xff\xff", 2), 2);
            }
        }
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("an image in use was written");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().contains(QStringLiteral("is in use")) &&
                         e.description().contains(said) &&
                         !e.description().contains(QStringLiteral("fsck.fat")),
                     qPrintable(e.description()));
        }
        release();
        if (mount) {
            QVERIFY(mount->unmount());
            return;
        }
        // Once nothing holds it, the same copy goes through.
        map.files().CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
        QCOMPARE(ReadWithMtools(map.volume(), QStringLiteral("::LOGO.SYS")), QByteArray("p"));
    }

    // Disks whose table does not give the FAT volume a partition of its own,
    // each made of an mformat volume with LOGO.SYS in it and a hand-made
    // MBR: mtools would write where the boot sector says the volume lies,
    // into the next partition. A copy to c: is refused, naming the image
    // and the partition, and leaves every byte of the image as it was; the
    // volume is still read.
    void aVolumeItsPartitionDoesNotHoldIsNotWritten_data() {
        QTest::addColumn<QByteArray>("disk");
        QTest::addColumn<QString>("said");
        QTemporaryDir dir;
        const QString volume = dir.filePath(QStringLiteral("volume.img"));
        // A 32 MiB FAT16 volume and a 16 MiB one.
        auto formatted = [&](const char* sectors) {
            QFile::remove(volume);
            RunTool(QStringLiteral("mformat"),
                    {QStringLiteral("-C"), QStringLiteral("-T"), QString::fromLatin1(sectors),
                     QStringLiteral("-h"), QStringLiteral("16"), QStringLiteral("-s"),
                     QStringLiteral("32"), QStringLiteral("-i"), volume, QStringLiteral("::")});
            WriteWithMtools(volume, QStringLiteral("::LOGO.SYS"), Picture(3000, 'o'));
            QFile f(volume);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        };
        const QByteArray big = formatted("65536"), small = formatted("32768");
        // The rest of the disk, where another partition's bytes would be.
        const qint64 disk = 2048 * 512 + big.size();
        QTest::newRow("a volume twice its partition's size, a partition after it")
            << MbrDisk(disk, {{0x80, 0x06, 2048, 32768}, {0, 0x83, 2048 + 32768, 32768}},
                       {{2048, big}})
            << QStringLiteral("partition 1 (from byte 1048576, 16777216 bytes long) holds a "
                              "FAT16 volume of 33554432 bytes, which runs past the partition's "
                              "end");
        QTest::newRow("partitions that overlap")
            << MbrDisk(disk, {{0x80, 0x06, 2048, 32768}, {0, 0x83, 2048 + 16384, 32768}},
                       {{2048, small}})
            << QStringLiteral("partition 1 (from byte 1048576, 16777216 bytes long) overlaps "
                              "partition 2 (from byte 9437184, 16777216 bytes long)");
        QTest::newRow("a 100-sector partition holding a 16 MiB volume")
            << MbrDisk(disk, {{0x80, 0x06, 2048, 100}}, {{2048, small}})
            << QStringLiteral("partition 1 (from byte 1048576, 51200 bytes long) holds a FAT16 "
                              "volume of 16777216 bytes, which runs past the partition's end");
    }
    void aVolumeItsPartitionDoesNotHoldIsNotWritten() {
        QFETCH(QByteArray, disk);
        QFETCH(QString, said);
        ImageMap map(ImageKind::Fat12Floppy);
        {
            QFile f(map.image);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(disk), disk.size());
        }
        auto hash = [&] {
            QFile f(map.image);
            f.open(QIODevice::ReadOnly);
            QCryptographicHash sum(QCryptographicHash::Sha256);
            sum.addData(&f);
            return sum.result();
        };
        const QByteArray before = hash();
        map.writeHost(QStringLiteral("p.bmp"), Picture(3 << 20, 'p'));
        const DriveFileSystem files = map.files();
        try {
            files.CopyFile(QStringLiteral("a:\\p.bmp"), QStringLiteral("c:\\logo.sys"));
            QFAIL("the copy went through");
        } catch (const PlatformError& e) {
            QVERIFY2(e.description().startsWith(QStringLiteral("\"%1\": %2").arg(map.image, said)),
                     qPrintable(e.description()));
        }
        files.CopyFile(QStringLiteral("c:\\logo.sys"), QStringLiteral("a:\\logo.bmp"));
        QFile copied(map.dir.filePath(QStringLiteral("a/logo.bmp")));
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), Picture(3000, 'o'));
        QCOMPARE(hash(), before);
    }
};

QTEST_GUILESS_MAIN(TestImageDrive)
#include "test_image_drive.moc"
