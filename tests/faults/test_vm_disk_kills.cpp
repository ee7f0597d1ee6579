// An install into a virtual machine's disk, cut short at each of its steps:
// Korvane killed as each command that changes the volume starts and just
// before each flush of the disk's view; the qemu-storage-daemon that serves
// the view killed alone just before each flush, and while the new copy is
// written, losing what it held of the format's metadata. Reads then see the
// screen file old or new, and the next write leaves the disk whole to QEMU,
// fsck.fat and 7z, with the file as the reads saw it.
#include "bytes_to_end.h"
#include "fault_shim.h"
#include "mtools_runner.h"
#include "platform_error.h"
#include "vm_disk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Victim { Korvane, Daemon };
enum class Moment { Command, Flush };
enum class Outcome { Old, New, Either };

// One step of an install as the reference run saw it.
struct Step {
    Moment moment;
    QString what; // the command, or the flush of what
};

// mattrib with a path alone only reads the attributes.
bool ChangesTheVolume(const char* command, const std::vector<std::string>& arguments) {
    if (std::strcmp(command, "mattrib") == 0) {
        return arguments.size() > 1;
    }
    for (const char* changing : {"mcopy", "mren", "mdel"}) {
        if (std::strcmp(command, changing) == 0) {
            return true;
        }
    }
    return false;
}

QString Words(const char* command, const std::vector<std::string>& arguments) {
    QString words = QString::fromUtf8(command);
    for (const std::string& argument : arguments) {
        words += u' ' + QString::fromStdString(argument);
    }
    return words;
}

// Whether `fd` is the view that a daemon serves, not the disk file.
bool IsView(int fd) {
    char target[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 && std::string_view(target, std::size_t(n)).find("/korvane-view-") !=
                        std::string_view::npos;
}

// The daemons this process started; each is killed and waited for until it is
// a zombie, so that the call that follows finds it gone.
void KillDaemons() {
    const QByteArray parent = "PPid:\t" + QByteArray::number(::getpid()) + '\n';
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = status.readAll();
        if (!text.contains(parent) || !text.startsWith("Name:\tqemu-storage-d")) {
            continue;
        }
        ::kill(pid.toInt(), SIGKILL);
        for (;;) {
            QFile again(QStringLiteral("/proc/%1/status").arg(pid));
            if (!again.open(QIODevice::ReadOnly) || again.readAll().contains("State:\tZ")) {
                break;
            }
            ::usleep(1000);
        }
    }
}

// Kills the daemons from another thread once the command `pid` has written
// `bytes`, while it still writes: what the daemon held unflushed of the
// format's metadata is then lost. Nothing where the command ends first.
void KillDaemonsOnceWritten(pid_t pid, qint64 bytes) {
    // Stopped at once and let run in short steps, so that what it has
    // written is read while it stands still: a thread that only watched
    // could see the copy end before it looked (as under the sanitizers).
    ::kill(pid, SIGSTOP);
    std::thread([=] {
        const QString io = QStringLiteral("/proc/%1/io").arg(pid);
        for (;;) {
            QFile written(io);
            if (!written.open(QIODevice::ReadOnly)) {
                return;
            }
            const QByteArray text = written.readAll();
            const qsizetype at = text.indexOf("wchar: ");
            if (at >= 0 &&
                text.mid(at + 7, text.indexOf('\n', at) - at - 7).toLongLong() >= bytes) {
                KillDaemons();
                ::kill(pid, SIGCONT);
                return;
            }
            ::kill(pid, SIGCONT);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ::kill(pid, SIGSTOP);
        }
    }).detach();
}

// What the install in the child does at the step it is cut at; the reference
// run cuts nowhere and records the steps.
struct Cut {
    int at = -1; // the step, from 0; -1: none
    Victim victim = Victim::Korvane;
    int steps = 0;
    std::vector<Step>* record = nullptr;
    QString lastCommand;
    bool flushed = false; // since the last command
};
Cut cut;

// The fault shim's controls.
struct Shim {
    decltype(&korvane_faults_before) before = nullptr;
    decltype(&korvane_faults_hook_fd) hookFd = nullptr;
};
Shim shim;

// `command`: the mtools command that has just started, which dies with
// Korvane; it is killed first, so that it is cut as it starts and not
// wherever it has got to once Korvane's own exit is done.
void Reached(Moment moment, const QString& what, pid_t command = 0) {
    if (cut.record) {
        cut.record->push_back({moment, what});
    }
    if (cut.steps++ == cut.at) {
        if (cut.victim == Victim::Korvane) {
            if (command > 0) {
                ::kill(command, SIGKILL);
            }
            ::raise(SIGKILL);
        }
        KillDaemons();
    }
}

void BeforeFsync() {
    if (IsView(shim.hookFd())) {
        // A second flush with no command between is the dirty flag's, which
        // Korvane writes itself.
        Reached(Moment::Flush, cut.flushed ? QStringLiteral("the flush of the dirty flag")
                                           : QStringLiteral("the flush of ") + cut.lastCommand);
        cut.flushed = true;
    }
    shim.before("fsync", BeforeFsync);
}

void WatchSteps() {
    cut.lastCommand = QStringLiteral("the start");
    MtoolsRunner::SetObserver(
        [](const char* command, const std::vector<std::string>& arguments, pid_t pid) {
            if (ChangesTheVolume(command, arguments)) {
                cut.lastCommand = Words(command, arguments);
                cut.flushed = false;
                Reached(Moment::Command, cut.lastCommand, pid);
            }
        });
    shim.before("fsync", BeforeFsync);
}

void StopWatching() {
    MtoolsRunner::SetObserver({});
    shim.before(nullptr, nullptr);
}

// Where in the install a kill leaves the file determined: before the new
// copy is marked whole (its archive flag cleared) recovery rolls back, after
// it rolls forward. Korvane's daemon stops cleanly when Korvane dies, writing
// what it was given; a daemon killed alone loses what it was not yet told to
// flush, so the mark's own flush may or may not have been lost.
Outcome Expected(const std::vector<Step>& steps, int at, Victim victim) {
    int mark = -1;
    for (int i = 0; i < int(steps.size()); ++i) {
        if (steps[std::size_t(i)].moment == Moment::Command &&
            steps[std::size_t(i)].what.startsWith(QStringLiteral("mattrib -a ")) &&
            steps[std::size_t(i)].what.endsWith(QStringLiteral("~KORVANE.NEW"))) {
            mark = i;
        }
    }
    if (mark < 0 || at < mark) {
        return Outcome::Old;
    }
    const bool command = steps[std::size_t(at)].moment == Moment::Command;
    if (at == mark) {
        return Outcome::Either; // killed while mattrib may have written
    }
    if (victim == Victim::Daemon && !command && at == mark + 1) {
        return Outcome::Either;
    }
    return Outcome::New;
}

// The mounts below `folder`; others' views, of tests that run beside this
// one, are left out.
QString MountsBelow(const QString& folder) {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    mounts.open(QIODevice::ReadOnly);
    QString found;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        if (line.contains(' ' + folder.toLocal8Bit() + '/')) {
            found += QString::fromLocal8Bit(line) + u';';
        }
    }
    return found;
}

// Reaps this process's children, among them the ones that a killed child
// left (it is their subreaper), so that no daemon still holds the disk.
void ReapAll() {
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
}

// The four formats, each in its commonest form.
void AddFormats() {
    QTest::addColumn<int>("format");
    for (int i : {0, 2, 3, 5}) {
        QTest::newRow(kVmFormats[i].driver) << i;
    }
}

} // namespace

class TestVmDiskKills : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;
    const QByteArray old_{"the old logo"};
    const QByteArray fresh_ = QByteArray(200000, 'n');
    const QByteArray big_ = QByteArray(4 << 20, 'b');

    // The disk, made once for the test function's row, and put back to it
    // before each kill.
    std::unique_ptr<VmDiskMap> map_;
    QString pristine_;

    void makeDisk(int format) {
        map_ = std::make_unique<VmDiskMap>(ImageKind::Fat16, kVmFormats[format]);
        map_->writeHost(QStringLiteral("new.bmp"), fresh_);
        map_->writeHost(QStringLiteral("big.bmp"), big_);
        map_->writeHost(QStringLiteral("other.bmp"), "other");
        pristine_ = map_->path(QStringLiteral("pristine"));
        QVERIFY(QFile::copy(map_->disk, pristine_));
    }

    // Installs `picture` over c:\logo.sys in a child that `prepare` sets up
    // to be cut short, from the disk as it was made; waits for the child and
    // what it left, and checks that a child that lived says it failed and
    // took its view away. `where` names the kill in messages.
    void installInChild(const QString& picture, Victim victim, const std::function<void()>& prepare,
                        const QString& where) {
        QVERIFY2(QFile::remove(map_->disk) && QFile::copy(pristine_, map_->disk),
                 qPrintable(where));
        // A killed Korvane leaves its view's folder, for a later one to
        // remove; one that lives takes its own away.
        const QStringList folders = QDir(runtime_.path()).entryList(QDir::NoDotAndDotDot);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            prepare();
            try {
                map_->files().CopyFile(QStringLiteral("a:\\") + picture,
                                       QStringLiteral("c:\\logo.sys"));
            } catch (const PlatformError&) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ReapAll();
        if (victim == Victim::Korvane) {
            QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, qPrintable(where));
        } else {
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 3, qPrintable(where));
            QVERIFY2(QDir(runtime_.path()).entryList(QDir::NoDotAndDotDot) == folders,
                     qPrintable(where));
        }
        QVERIFY2(MountsBelow(runtime_.path()).isEmpty(),
                 qPrintable(where + u' ' + MountsBelow(runtime_.path())));
    }

    // Reads see the file old or new as `expected` says, and change nothing;
    // the next write recovers first, and then every outside reader finds the
    // disk whole, the file as the reads saw it and nothing of Korvane's left.
    // Gives what the reads saw.
    // `corruptible`: QEMU's driver may leave the format's metadata
    // inconsistent, which qemu-img check then reports and Korvane refuses
    // to write to; the refusal must leave the disk as it was.
    QByteArray checkAfterKill(const QByteArray& fresh, Outcome expected, const QString& where,
                              bool corruptible = false) {
        const QByteArray before = map_->digest();
        const QByteArray read =
            BytesToEnd(map_->files().OpenForReading(QStringLiteral("c:\\logo.sys")).fd.get());
        [&] {
            QVERIFY2(map_->digest() == before, qPrintable(where));
            QVERIFY2(read == old_ ? expected != Outcome::New
                                  : read == fresh && expected != Outcome::Old,
                     qPrintable(QStringLiteral("%1: %2 bytes read").arg(where).arg(read.size())));
            try {
                map_->files().CopyFile(QStringLiteral("a:\\other.bmp"),
                                       QStringLiteral("c:\\other.tst"));
            } catch (const PlatformError& e) {
                QVERIFY2(corruptible &&
                             e.description().contains(QStringLiteral("qemu-img check finds its")) &&
                             map_->digest() == before,
                         qPrintable(where + u' ' + e.description()));
                return;
            }
            const VmDiskMap::Seen seen = map_->seen();
            QVERIFY2(seen.whole(), qPrintable(where + u' ' + seen.said));
            QVERIFY2(seen.logo == read && seen.logoBy7z == read, qPrintable(where));
            QVERIFY2(!seen.names.join(u' ').contains(QStringLiteral("KORVANE")),
                     qPrintable(where + u' ' + seen.names.join(u' ')));
        }();
        return read;
    }

  private slots:
    void initTestCase() {
        if (const QString why = WhyVmDisksCannotBeTested(); !why.isEmpty()) {
            QSKIP(qPrintable(why));
        }
        shim.before =
            reinterpret_cast<decltype(shim.before)>(dlsym(RTLD_DEFAULT, "korvane_faults_before"));
        shim.hookFd =
            reinterpret_cast<decltype(shim.hookFd)>(dlsym(RTLD_DEFAULT, "korvane_faults_hook_fd"));
        QVERIFY2(shim.before && shim.hookFd, "run without the fault shim");
        // Orphaned commands and daemons of a killed child become this
        // process's children.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        // The views' folders, where what a kill leaves can be seen.
        QVERIFY(::chmod(runtime_.path().toLocal8Bit().constData(), 0700) == 0);
        QVERIFY(::setenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit().constData(), 1) == 0);
    }

    void killsAtEachStep_data() { AddFormats(); }
    void killsAtEachStep() {
        QFETCH(int, format);
        makeDisk(format);

        // The install once, whole, for its steps.
        std::vector<Step> steps;
        cut = Cut{};
        cut.record = &steps;
        WatchSteps();
        map_->files().CopyFile(QStringLiteral("a:\\new.bmp"), QStringLiteral("c:\\logo.sys"));
        StopWatching();
        QCOMPARE(map_->seen().logo, fresh_);
        const auto count = [&](Moment moment) {
            return int(std::count_if(steps.begin(), steps.end(),
                                     [&](const Step& s) { return s.moment == moment; }));
        };
        const int commands = count(Moment::Command), flushes = count(Moment::Flush);
        // Every command that changes the volume is flushed, and so is each
        // change of the dirty flag.
        QVERIFY2(commands >= 8 && flushes >= commands + 2, qPrintable(QString::number(flushes)));

        int kills = 0, leftOld = 0, leftNew = 0;
        int mustBeOld = 0, mustBeNew = 0; // by where the kill fell; the rest may be either
        for (const Victim victim : {Victim::Korvane, Victim::Daemon}) {
            for (int at = 0; at < int(steps.size()); ++at) {
                const Step& step = steps[std::size_t(at)];
                if (victim == Victim::Daemon && step.moment == Moment::Command) {
                    continue;
                }
                const QString where =
                    QStringLiteral("%1 killed at %2 (step %3)")
                        .arg(victim == Victim::Korvane ? QStringLiteral("Korvane")
                                                       : QStringLiteral("the daemon"),
                             step.what)
                        .arg(at);
                ++kills;
                installInChild(
                    QStringLiteral("new.bmp"), victim,
                    [&] {
                        cut = Cut{};
                        cut.at = at;
                        cut.victim = victim;
                        WatchSteps();
                    },
                    where);
                if (QTest::currentTestFailed()) {
                    return;
                }
                const Outcome expected = Expected(steps, at, victim);
                mustBeOld += expected == Outcome::Old ? 1 : 0;
                mustBeNew += expected == Outcome::New ? 1 : 0;
                const QByteArray read = checkAfterKill(fresh_, expected, where);
                if (QTest::currentTestFailed()) {
                    return;
                }
                (read == old_ ? leftOld : leftNew) += 1;
            }
        }
        qInfo("%d commands and %d flushes: %d kills, %d of the daemon; %d left the file old, "
              "%d new (%d had to leave it old, %d new)",
              commands, flushes, kills, flushes, leftOld, leftNew, mustBeOld, mustBeNew);
        QCOMPARE(kills, commands + 2 * flushes);
        // The step that marks the copy whole was found among the steps, with
        // kills on either side of it, and each kill left what it had to.
        QVERIFY(mustBeOld > 0 && mustBeNew > 0);
        QVERIFY(leftOld >= mustBeOld && leftNew >= mustBeNew && leftOld + leftNew == kills);
    }

    // mtools' close of the view makes the daemon flush, so a daemon killed
    // between commands has lost nothing; one killed while a command writes
    // loses what it had not written of the format's metadata (qcow2 keeps
    // its tables in memory). The copy is never marked whole then: the file
    // stays old.
    void aDaemonKilledWhileTheCopyIsWritten_data() { AddFormats(); }
    void aDaemonKilledWhileTheCopyIsWritten() {
        QFETCH(int, format);
        makeDisk(format);
        for (const qint64 written : {big_.size() / 4, big_.size() * 3 / 4}) {
            const QString where =
                QStringLiteral("the daemon killed once mcopy has written %1 bytes").arg(written);
            installInChild(
                QStringLiteral("big.bmp"), Victim::Daemon,
                [written] {
                    MtoolsRunner::SetObserver([written](const char* command,
                                                        const std::vector<std::string>& arguments,
                                                        pid_t pid) {
                        if (std::strcmp(command, "mcopy") == 0 &&
                            arguments.back().ends_with("~KORVANE.NEW")) {
                            KillDaemonsOnceWritten(pid, written);
                        }
                    });
                },
                where);
            if (QTest::currentTestFailed()) {
                return;
            }
            // QEMU's VDI driver writes the header's count of allocated
            // blocks and the block map in separate writes: a daemon killed
            // between them leaves them apart, which qemu-img check calls
            // corrupt and cannot repair.
            QCOMPARE(checkAfterKill(big_, Outcome::Old, where,
                                    std::strcmp(kVmFormats[format].driver, "vdi") == 0),
                     old_);
        }
    }
};

QTEST_GUILESS_MAIN(TestVmDiskKills)
#include "test_vm_disk_kills.moc"
