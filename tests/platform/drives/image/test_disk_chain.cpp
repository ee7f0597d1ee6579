// What a virtual machine's disk may name (its backing files, a data file)
// and which other files stop a write to it, on disks that qemu-img makes.

#include "disk_chain.h"
#include "mtools_runner.h"
#include "platform_error.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs `script` with /bin/sh in `folder`: the fixtures are made with
// qemu-img itself, as a user would make them.
void RunIn(const QString& folder, const QString& script) {
    // With `-e` the shell stops at the first command that fails, so a half-made fixture ends in a
    // non-zero status rather than in a disk the test was not written for. The merged channels put
    // what qemu-img wrote to stderr into the failure text.
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-ec"), script});
    QVERIFY2(shell.waitForFinished(30000), qPrintable(script));
    // The exit status comes first because an exit code means nothing for a shell that a signal
    // ended.
    QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0,
             qPrintable(script + u'\n' + QString::fromLocal8Bit(shell.readAll())));
}

// Leaves a qcow2 backed by a file with no recorded format: the header
// extension that records it is given another magic number, which QEMU
// skips as unknown. qemu-img itself no longer writes such a disk.
void ForgetBackingFormat(const QString& qcow2) {
    QFile file(qcow2);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // The first 64 KiB are one cluster at qemu-img's default size, and the header with its
    // extensions lies within the first cluster.
    QByteArray header = file.read(65536);
    const qsizetype at = header.indexOf(QByteArray::fromHex("e2792aca"));
    // The search gives -1 where the disk has no such extension, so a fixture that never recorded a
    // format fails here instead of passing unchanged.
    QVERIFY(at > 0);
    QVERIFY(file.seek(at));
    // Just the four bytes of the type are overwritten. The extension's length and data stay, so a
    // reader can still step over it to the next one, and nothing in the file moves.
    QCOMPARE(file.write(QByteArray::fromHex("0badf00d")), qint64(4));
}

// Follows symbolic links, as stat does. The result is 0 where the path cannot be read, since the
// struct starts zeroed and the call's result is not looked at.
ino_t InodeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

// The counterpart for an open descriptor: equal numbers from the two show that a descriptor holds
// the very file a path names, whatever name it was opened by.
ino_t InodeOf(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return st.st_ino;
}

// The disk file of a test, open read-only as the drive opens it.
struct OpenDisk {
    // Holds no valid descriptor if the open failed, which is why tests check valid() before they
    // rely on it.
    FileDescriptor fd;
    explicit OpenDisk(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
};

std::filesystem::path HostPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// What a call raised, "" where it raised nothing.
template <typename Call> QString Raised(Call call, int* number = nullptr) {
    // Nothing but a PlatformError is turned into text; another exception goes on to the caller.
    // The error number is written only when one is caught, so callers start theirs at 0 to tell
    // "nothing raised" from a real number.
    try {
        call();
    } catch (const PlatformError& error) {
        if (number) {
            *number = error.number();
        }
        return error.description();
    }
    return {};
}

} // namespace

// Each data row carries a shell script that builds its disks in `vm_`. The test then opens the
// disk in question and hands the descriptor, with the path, to OpenBackingChain or
// RequireNoDependents; Raised turns a refusal into a message and a number to compare.
class TestDiskChain : public QObject {
    Q_OBJECT

    // The disks' folder is one below the temporary folder, so that a disk
    // can name a file in the folder above it.
    QTemporaryDir root_;
    // The order of these members matters: `vm_` is built from `root_`, and `top_` calls In(),
    // which reads `vm_`.
    QString vm_ = root_.filePath(QStringLiteral("vm"));
    QString top_ = In(QStringLiteral("top.qcow2"));

    QString In(const QString& name) const { return vm_ + u'/' + name; }

  private slots:
    // A skip here skips the whole class, as QTest runs no other test function after it.
    void initTestCase() {
        if (FindSystemProgram("qemu-img").isEmpty()) {
            QSKIP("qemu-img is not installed (qemu-utils)");
        }
        // A check that waits on a FIFO shows as a failure in seconds, not
        // as a test that runs into its time-out.
        MtoolsRunner::SetStallBound(std::chrono::seconds(5));
    }

    // Runs before every data row, so no row sees another's files in `vm_`. What a script makes
    // above it, like the base.raw of "the folder above", stays until `root_` is destroyed.
    void init() {
        QVERIFY(root_.isValid());
        QDir(vm_).removeRecursively();
        QVERIFY(QDir().mkpath(vm_));
    }

    // `word` is a piece of the expected message, picked to tell this refusal from the others; a
    // row that was refused for the wrong reason fails.
    void refusesWhatADiskMayNotName_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("formatForgotten");
        QTest::addColumn<QString>("word");
        // `rebase -u` only rewrites the name in the header and does not open the backing file.
        // That lets a row name what a plain create would stumble over: a server, a FIFO, a missing
        // file.
        const QString topOver = QStringLiteral("qemu-img create -q -f qcow2 top.qcow2 1M\n"
                                               "qemu-img rebase -u -F raw -b %1 top.qcow2\n");
        const QString raw = QStringLiteral("qemu-img create -q -f raw base.raw 1M\n");
        QTest::newRow("not a qcow2") << QStringLiteral("qemu-img create -q -f raw top.qcow2 1M")
                                     << false << QStringLiteral("does not open as a qcow2 disk");
        QTest::newRow("data file")
            << QStringLiteral("qemu-img create -q -f qcow2 -o data_file=data.raw top.qcow2 1M")
            << false << QStringLiteral("separate file \"data.raw\"");
        // The data file has to exist while qemu-img creates the disk, so the FIFO takes its place
        // afterwards. Opening a FIFO to read blocks until a writer comes, so a check that simply
        // opened it would hang.
        QTest::newRow("data file that is a FIFO")
            << QStringLiteral("qemu-img create -q -f qcow2 -o data_file=data.raw top.qcow2 1M\n"
                              "rm data.raw; mkfifo data.raw")
            << false << QStringLiteral("separate file");
        QTest::newRow("nbd") << topOver.arg(QStringLiteral("nbd://127.0.0.1:1/x")) << false
                             << QStringLiteral("\"nbd://127.0.0.1:1/x\", which QEMU would reach "
                                               "through a protocol");
        // The file does exist in the disk's folder, yet QEMU reads what stands before the colon as
        // a protocol, so being there is not enough.
        QTest::newRow("colon in a file name")
            << raw + QStringLiteral("cp base.raw a:b.raw\n") + topOver.arg("a:b.raw") << false
            << QStringLiteral("protocol");
        // The outer single quotes are for the shell. No base.raw is made: the form of the name is
        // refused, whatever it describes.
        QTest::newRow("json") << topOver.arg(QStringLiteral(
                                     "'json:{\"driver\":\"raw\",\"file\":{\"driver\":"
                                     "\"file\",\"filename\":\"base.raw\"}}'"))
                              << false << QStringLiteral("json: description");
        QTest::newRow("FIFO") << QStringLiteral("mkfifo base.raw\n") + topOver.arg("base.raw")
                              << false << QStringLiteral("\"base.raw\", which is a FIFO");
        QTest::newRow("folder") << QStringLiteral("mkdir base.raw\n") + topOver.arg("base.raw")
                                << false << QStringLiteral("which is a folder");
        // The link leads to a file that would be accepted under its own name, so it is the link
        // itself that is refused.
        QTest::newRow("symbolic link")
            << raw + QStringLiteral("ln -s base.raw link.raw\n") + topOver.arg("link.raw") << false
            << QStringLiteral("which is a symbolic link");
        QTest::newRow("another folder")
            << QStringLiteral("mkdir other; qemu-img create -q -f raw other/base.raw 1M\n") +
                   topOver.arg("other/base.raw")
            << false << QStringLiteral("not a file in the disk's own folder");
        // The shell expands $PWD, so the header holds a full path. An absolute name is no fault in
        // itself: opensTheChainBesideTheDisk accepts one that leads to the disk's own folder.
        QTest::newRow("another folder by its absolute path")
            << QStringLiteral("mkdir other; qemu-img create -q -f raw other/base.raw 1M\n") +
                   topOver.arg("\"$PWD/other/base.raw\"")
            << false << QStringLiteral("not a file in the disk's own folder");
        QTest::newRow("the folder above")
            << QStringLiteral("qemu-img create -q -f raw ../base.raw 1M\n") +
                   topOver.arg("../base.raw")
            << false << QStringLiteral("\"../base.raw\", which is not a file");
        // Refused for where it lies, before its being a device comes into the message.
        QTest::newRow("a device") << topOver.arg("/dev/zero") << false
                                  << QStringLiteral("not a file in the disk's own folder");
        QTest::newRow("missing") << topOver.arg("base.raw") << false
                                 << QStringLiteral("missing from the disk's own folder");
        QTest::newRow("no recorded format")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 -b base.raw -F raw top.qcow2")
            << true << QStringLiteral("no format recorded");
        QTest::newRow("vmdk backing")
            << QStringLiteral("qemu-img create -q -f vmdk base.vmdk 1M\n"
                              "qemu-img create -q -f qcow2 -b base.vmdk -F vmdk top.qcow2")
            << false << QStringLiteral("a vmdk disk");
        // Written out rather than made with `topOver`, which records raw. Here the recorded format
        // is qcow2 while the file is raw, and the message must name the backing file.
        QTest::newRow("raw recorded as qcow2")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 top.qcow2 1M\n"
                                    "qemu-img rebase -u -F qcow2 -b base.raw top.qcow2")
            << false << QStringLiteral("base.raw\", a backing file of");
        QTest::newRow("itself") << QStringLiteral("qemu-img create -q -f qcow2 top.qcow2 1M\n"
                                                  "qemu-img rebase -u -F qcow2 -b top.qcow2 "
                                                  "top.qcow2")
                                << false << QStringLiteral("loops");
        // mid.qcow2 starts without a backing file, so that top.qcow2 can be made over it; the last
        // rebase then points it back at top.qcow2 and closes the loop.
        QTest::newRow("a loop of two")
            << QStringLiteral("qemu-img create -q -f qcow2 mid.qcow2 1M\n"
                              "qemu-img create -q -f qcow2 -b mid.qcow2 -F qcow2 top.qcow2\n"
                              "qemu-img rebase -u -F qcow2 -b top.qcow2 mid.qcow2")
            << false << QStringLiteral("loops");
        // top.qcow2 itself names an allowed file; the fault is one level down. The message must
        // name mid.qcow2 here, and the test also requires the name of the top disk.
        QTest::newRow("a level below")
            << QStringLiteral("qemu-img create -q -f qcow2 mid.qcow2 1M\n"
                              "qemu-img rebase -u -F raw -b nbd://127.0.0.1:1/x mid.qcow2\n"
                              "qemu-img create -q -f qcow2 top.qcow2 1M\n"
                              "qemu-img rebase -u -F qcow2 -b mid.qcow2 top.qcow2")
            << false << QStringLiteral("mid.qcow2\", a backing file of");
        // Builds l0 as raw and each further disk over the one before it. With a bound of N the
        // last is l(N+1), backed by lN down to l0, which is N+1 files and so one too many.
        // Renaming it to top.qcow2 breaks nothing, as no other disk names it.
        QTest::newRow("deeper than the bound")
            << QStringLiteral("qemu-img create -q -f raw l0 1M\n"
                              "i=1; while [ $i -le %1 ]; do\n"
                              "  qemu-img create -q -f qcow2 -b l$((i-1)) -F $([ $i = 1 ] && echo "
                              "raw || echo qcow2) l$i; i=$((i+1))\n"
                              "done; mv l%1 top.qcow2")
                   .arg(kMaxBackingFiles + 1)
            << false << QStringLiteral("more than %1 backing files").arg(kMaxBackingFiles);
    }
    void refusesWhatADiskMayNotName() {
        QFETCH(QString, script);
        QFETCH(bool, formatForgotten);
        QFETCH(QString, word);
        RunIn(vm_, script);
        if (formatForgotten) {
            ForgetBackingFormat(top_);
        }
        const OpenDisk disk(top_);
        QVERIFY(disk.fd.valid());
        const auto started = std::chrono::steady_clock::now();
        int number = 0;
        const QString message = Raised(
            [&] { OpenBackingChain(disk.fd.get(), HostPath(top_), DiskFormat::Qcow2, top_); },
            &number);
        QVERIFY2(message.contains(word), qPrintable(message));
        // Whichever file down the chain is at fault, the message also names the disk that was
        // asked for, in quotes.
        QVERIFY2(message.contains(u'"' + top_ + u'"'), qPrintable(message));
        // Also fails where nothing was raised, since `number` is then still 0.
        QVERIFY(number == EMEDIUMTYPE || number == EIO);
        // Four seconds is less than the stall bound of five set in initTestCase, so a check that
        // waited on a FIFO until the bound ended it is too slow to pass.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(4));
    }

    // `files` and `drivers` run in parallel, nearest backing file first: for "two levels",
    // mid.qcow2 as qcow2 and then base.raw as raw. The disk itself is not in the list.
    void opensTheChainBesideTheDisk_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("drivers");
        const QString raw = QStringLiteral("qemu-img create -q -f raw base.raw 1M\n");
        QTest::newRow("no backing") << QStringLiteral("qemu-img create -q -f qcow2 top.qcow2 1M")
                                    << QStringList{} << QStringList{};
        QTest::newRow("relative")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 -b base.raw -F raw top.qcow2")
            << QStringList{"base.raw"} << QStringList{"raw"};
        QTest::newRow("absolute")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 -b \"$PWD/base.raw\" -F raw "
                                    "top.qcow2")
            << QStringList{"base.raw"} << QStringList{"raw"};
        QTest::newRow("two levels")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 -b ./base.raw -F raw mid.qcow2\n"
                                    "qemu-img create -q -f qcow2 -b mid.qcow2 -F qcow2 top.qcow2")
            << QStringList{"mid.qcow2", "base.raw"} << QStringList{"qcow2", "raw"};
    }
    void opensTheChainBesideTheDisk() {
        QFETCH(QString, script);
        QFETCH(QStringList, files);
        QFETCH(QStringList, drivers);
        RunIn(vm_, script);
        // The map names the disk through a link in a folder of its own: the
        // backing files are looked for beside the disk, not beside the link.
        QTemporaryDir map;
        const QString entry = map.filePath(QStringLiteral("c:"));
        QVERIFY(QFile::link(top_, entry));
        const OpenDisk disk(entry);
        QVERIFY(disk.fd.valid());
        const std::vector<DiskLink> chain =
            OpenBackingChain(disk.fd.get(), HostPath(entry), DiskFormat::Qcow2, entry);
        // Compared before the loop, which indexes `files` and `drivers` by the chain's positions.
        QCOMPARE(int(chain.size()), int(files.size()));
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const QString file = In(files[qsizetype(i)]);
            QCOMPARE(QemuDriver(chain[i].format), qPrintable(drivers[qsizetype(i)]));
            QCOMPARE(InodeOf(chain[i].fd.get()), InodeOf(file));
            // The full path beside the disk is shown, not the name as the header has it:
            // "./base.raw" comes back as base.raw in `vm_`.
            QCOMPARE(chain[i].shown, file);
            // O_RDONLY is 0 on Linux, so this demands two things at once: no write access, and
            // O_NONBLOCK not left set on the descriptor.
            QCOMPARE(::fcntl(chain[i].fd.get(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
        }
    }

    // Backing names are looked up beside the disk that is open, never
    // beside a file put in its place since.
    void refusesADiskSwappedSinceItsOpen() {
        RunIn(vm_, QStringLiteral("qemu-img create -q -f qcow2 top.qcow2 1M\n"
                                  "qemu-img create -q -f qcow2 other.qcow2 1M"));
        // Opened before the rename, so the descriptor keeps the first disk while the path comes to
        // name other.qcow2.
        const OpenDisk disk(top_);
        QVERIFY(::rename(QFile::encodeName(In("other.qcow2")).constData(),
                         QFile::encodeName(top_).constData()) == 0);
        for (const auto& check : std::vector<std::function<void()>>{
                 [&] { OpenBackingChain(disk.fd.get(), HostPath(top_), DiskFormat::Qcow2, top_); },
                 [&] { RequireNoDependents(disk.fd.get(), HostPath(top_), top_); }}) {
            const QString message = Raised(check);
            QVERIFY2(message.contains(QStringLiteral("moved or replaced")), qPrintable(message));
        }
    }

    // The last row makes one format and claims another, so a check that accepted whatever it was
    // told would fail. "vpc" is qemu-img's name for VHD.
    void confirmsTheOtherFormats_data() {
        QTest::addColumn<QString>("made");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("VHDX") << "vhdx" << int(DiskFormat::Vhdx) << true;
        QTest::newRow("VDI") << "vdi" << int(DiskFormat::Vdi) << true;
        QTest::newRow("VHD") << "vpc" << int(DiskFormat::Vpc) << true;
        QTest::newRow("a VDI taken for a VHDX") << "vdi" << int(DiskFormat::Vhdx) << false;
    }
    void confirmsTheOtherFormats() {
        QFETCH(QString, made);
        QFETCH(int, format);
        QFETCH(bool, confirmed);
        RunIn(vm_, QStringLiteral("qemu-img create -q -f %1 disk 1M").arg(made));
        const QString path = In(QStringLiteral("disk"));
        const OpenDisk disk(path);
        const QString message = Raised([&] {
            // A confirmed disk of these formats gives an empty chain, not just the absence of an
            // error.
            QVERIFY(
                OpenBackingChain(disk.fd.get(), HostPath(path), DiskFormat(format), path).empty());
        });
        QCOMPARE(message.isEmpty(), confirmed);
    }

    // In every row the disk about to be written is base.raw, and the script decides what lies
    // beside it. An empty `word` goes with the number 0.
    void refusesAWriteThatBreaksAnother_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("formatForgotten");
        QTest::addColumn<QString>("word"); // "" where the write may go on
        QTest::addColumn<int>("number");
        const QString raw = QStringLiteral("qemu-img create -q -f raw base.raw 1M\n");
        QTest::newRow("a child")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 -b base.raw -F raw child.qcow2")
            << false << QStringLiteral("is the backing file of \"%1\"").arg(In("child.qcow2"))
            << EBUSY;
        // The child is changed by ForgetBackingFormat after it is made. It must still be found,
        // although its header holds a full path and no longer says what format base.raw has.
        QTest::newRow("a child by absolute name and without a format")
            << raw + QStringLiteral("qemu-img create -q -f qcow2 -b \"$PWD/base.raw\" -F raw "
                                    "child.qcow2")
            << true << QStringLiteral("child.qcow2") << EBUSY;
        // The saved state counts together with the .vbox file beside its folder; "unrelated files"
        // has a .sav without a .vbox and is let through.
        QTest::newRow("a suspended VirtualBox machine")
            << raw + QStringLiteral("touch xp.vbox; mkdir Snapshots; touch Snapshots/"
                                    "2027-01-03T15-00-00-000000000Z.sav")
            << false << QStringLiteral("Snapshots/2027-01-03T15-00-00-000000000Z.sav") << EBUSY;
        // What it is backed by cannot be told, so a write could break it.
        QTest::newRow("a damaged qcow2")
            << raw + QStringLiteral("printf 'QFI\\373 damaged' > broken.qcow2") << false
            << QStringLiteral("cannot tell whether \"%1\"").arg(In("broken.qcow2")) << EIO;
        // Near misses that must not stop a write: a qcow2 over a different file, one that names a
        // server, a FIFO with a qcow2 name that would block a plain open, a .sav without a
        // machine, and a link to the disk itself.
        QTest::newRow("unrelated files")
            << raw + QStringLiteral("qemu-img create -q -f raw other.raw 1M\n"
                                    "qemu-img create -q -f qcow2 alone.qcow2 1M\n"
                                    "qemu-img create -q -f qcow2 -b other.raw -F raw o.qcow2\n"
                                    "qemu-img create -q -f qcow2 n.qcow2 1M\n"
                                    "qemu-img rebase -u -F raw -b nbd://127.0.0.1:1/x n.qcow2\n"
                                    "mkfifo pipe pipe.qcow2; mkdir Snapshots; touch "
                                    "Snapshots/x.sav; ln -s base.raw link.qcow2")
            << false << QString() << 0;
        // The reverse near miss: the machine's files are there, but its Snapshots folder holds no
        // saved state.
        QTest::newRow("a machine shut down")
            << raw + QStringLiteral("touch xp.vbox xp.vbox-prev; mkdir Snapshots") << false
            << QString() << 0;
    }
    void refusesAWriteThatBreaksAnother() {
        QFETCH(QString, script);
        QFETCH(bool, formatForgotten);
        QFETCH(QString, word);
        QFETCH(int, number);
        RunIn(vm_, script);
        if (formatForgotten) {
            ForgetBackingFormat(In(QStringLiteral("child.qcow2")));
        }
        const QString base = In(QStringLiteral("base.raw"));
        const OpenDisk disk(base);
        const auto started = std::chrono::steady_clock::now();
        int raised = 0;
        const QString message =
            Raised([&] { RequireNoDependents(disk.fd.get(), HostPath(base), base); }, &raised);
        // Every string contains the empty one, so this passes for the rows that allow the write;
        // the next check is what demands that they raised no message.
        QVERIFY2(message.contains(word), qPrintable(message));
        QVERIFY2(word.isEmpty() ? message.isEmpty() : message.contains(u'"' + base + u'"'),
                 qPrintable(message));
        QCOMPARE(raised, number);
        // Looking through the folder must not wait on the FIFOs that "unrelated files" puts there.
        QVERIFY(std::chrono::steady_clock::now() - started < std::chrono::seconds(4));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestDiskChain)
#include "test_disk_chain.moc"
