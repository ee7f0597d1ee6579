// The runner of mtools commands: what the command is given (descriptors,
// environment, the program itself) and what comes back from it.

#include "fat_image.h"
#include "mtools_runner.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A FAT16 image (its volume at offset 0) open for the runner.
struct Image {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("c.img"));
    int fd = -1;

    Image() {
        MakeFatImage(path, ImageKind::Fat16);
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    }
    ~Image() { ::close(fd); }
    QByteArray bytes() const {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The child of `parent` that runs `command`, once it has started it.
pid_t FindChild(const char* command, pid_t parent = ::getpid()) {
    const QString ours = QString::number(parent);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces, so split after it.
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        const qsizetype open = line.indexOf('(');
        if (open < 0 || close < open) {
            continue;
        }
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == command && rest.size() > 1 &&
            rest[1] == ours.toLatin1()) {
            return pid_t(entry.toInt());
        }
    }
    return -1;
}

// FindChild, tried for up to 20 seconds.
pid_t AwaitChild(const char* command, pid_t parent = ::getpid()) {
    pid_t child = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((child = FindChild(command, parent)) < 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child;
}

// Runs `mcopy` of the input (a pipe) into the image, and while it waits on
// the pipe calls `meanwhile` from another thread with its process id; the
// pipe is closed after that, which lets the copy end.
MtoolsResult BlockedCopy(const Image& image, const std::function<void(pid_t)>& meanwhile) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return {};
    }
    std::thread watcher([&] {
        meanwhile(AwaitChild("mcopy"));
        [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], "piped", 5);
        ::close(pipeFds[1]);
    });
    const MtoolsRunner mtools(image.fd, 0);
    MtoolsResult r = mtools.run("mcopy", {"/proc/self/fd/5", "k:/PIPED.TXT"}, pipeFds[0]);
    watcher.join();
    ::close(pipeFds[0]);
    return r;
}

QSet<QByteArray> EnvironmentOf(pid_t pid) {
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    environ.open(QIODevice::ReadOnly);
    QByteArray all = environ.readAll();
    all.chop(1); // the last entry's NUL
    const QList<QByteArray> entries = all.split('\0');
    return QSet<QByteArray>(entries.begin(), entries.end());
}

} // namespace

class TestMtoolsRunner : public QObject {
    Q_OBJECT

  private slots:
    // Only the system's own programs run, whatever the name.
    void runsOnlyTheSystemsPrograms_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("not installed") << QByteArray("mnotacommand");
        QTest::newRow("absolute path") << QByteArray("/bin/sh");
        QTest::newRow("out of the folder") << QByteArray("../bin/sh");
        QTest::newRow("empty") << QByteArray("");
    }
    void runsOnlyTheSystemsPrograms() {
        QFETCH(QByteArray, command);
        Image image;
        const MtoolsResult r = MtoolsRunner(image.fd, 0).run(command.constData(), {"-c", "exit 3"});
        QCOMPARE(r.status, -1);
        QCOMPARE(QByteArray::fromStdString(r.errors), command + " is not installed");
    }

    // A name that the child's argument list would cut short or change is
    // refused, not passed on as a name of another file.
    void refusesArgumentsItCannotPassOnAsThey_data() {
        QTest::addColumn<QByteArray>("argument");
        QTest::newRow("NUL in it") << QByteArray("k:/LOGO.SYS\0.BAK", 17);
        QTest::newRow("not UTF-8") << QByteArray("k:/LOGO\xff.SYS");
        QTest::newRow("a lone surrogate") << QByteArray("k:/LOGO\xed\xa0\x80.SYS");
    }
    void refusesArgumentsItCannotPassOnAsThey() {
        QFETCH(QByteArray, argument);
        Image image;
        WriteWithMtools(image.path, QStringLiteral("::LOGO.SYS"), "logo");
        const MtoolsResult r = MtoolsRunner(image.fd, 0).run("mdel", {argument.toStdString()});
        QCOMPARE(r.status, -1);
        QVERIFY(!r.errors.empty());
        QCOMPARE(ReadWithMtools(image.path, QStringLiteral("::LOGO.SYS")), QByteArray("logo"));
    }

    // The command holds the image at 3, the configuration at 4, the input at
    // 5, /dev/null as its input, an environment of five variables, and no
    // descriptor of this process's beyond those, not even one opened
    // without close-on-exec.
    void givesTheCommandOnlyWhatItNeeds() {
        Image image;
        QTemporaryDir dir;
        const QByteArray strayPath = dir.filePath(QStringLiteral("stray")).toLocal8Bit();
        // Open without close-on-exec on purpose, as a dup() would be.
        const int stray = ::open(strayPath.constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(stray >= 0);
        struct stat imageStat, strayStat;
        QVERIFY(::fstat(image.fd, &imageStat) == 0 && ::fstat(stray, &strayStat) == 0);

        pid_t seen = -1;
        QSet<QByteArray> environment;
        QMap<int, QByteArray> links;
        bool imageAt3 = false, strayReached = false;
        QList<int> others; // descriptors beyond 5 that are not the image or the input
        struct stat inputStat = {};
        const MtoolsResult r = BlockedCopy(image, [&](pid_t child) {
            seen = child;
            if (child < 0) {
                return;
            }
            environment = EnvironmentOf(child);
            const QString fdDir = QStringLiteral("/proc/%1/fd").arg(child);
            ::stat(QFile::encodeName(fdDir + QStringLiteral("/5")).constData(), &inputStat);
            for (const QString& name : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
                const QByteArray path = QFile::encodeName(fdDir + u'/' + name);
                const int fd = name.toInt();
                char target[4096];
                const ssize_t n = ::readlink(path.constData(), target, sizeof target);
                links[fd] = QByteArray(target, n > 0 ? int(n) : 0);
                struct stat st;
                if (::stat(path.constData(), &st) != 0) {
                    continue;
                }
                imageAt3 |= fd == 3 && SameFile(st, imageStat);
                strayReached |= SameFile(st, strayStat);
                // mtools opens the image and the input again by their
                // /proc/self/fd names; nothing else stays open in it.
                if (fd > 5 && !SameFile(st, imageStat) && !SameFile(st, inputStat)) {
                    others.append(fd);
                }
            }
        });
        ::close(stray);
        QVERIFY2(seen > 0, "the command was not seen running");
        QCOMPARE(r.status, 0);
        QCOMPARE(ReadWithMtools(image.path, QStringLiteral("::PIPED.TXT")), QByteArray("piped"));

        QCOMPARE(environment,
                 QSet<QByteArray>({"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/nonexistent",
                                   "MTOOLSRC=/proc/self/fd/4", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));
        QCOMPARE(links.value(0), QByteArray("/dev/null"));
        QVERIFY2(links.value(1).startsWith("pipe:"), links.value(1).constData());
        QVERIFY2(links.value(2).startsWith("pipe:"), links.value(2).constData());
        QVERIFY2(imageAt3, links.value(3).constData());
        QVERIFY2(links.value(4).startsWith("/memfd:korvane-mtools"), links.value(4).constData());
        QVERIFY2(links.value(5).startsWith("pipe:"), links.value(5).constData());
        QVERIFY(!strayReached);
        QVERIFY2(others.isEmpty(), qPrintable(QString::number(others.value(0))));
    }

    // A command that a signal stops has no exit status of its own.
    void aKilledCommandReportsNoStatus() {
        Image image;
        const MtoolsResult r = BlockedCopy(image, [](pid_t child) {
            if (child > 0) {
                ::kill(child, SIGKILL);
            }
        });
        QCOMPARE(r.status, -1);
        QVERIFY2(r.errors.find("mcopy did not finish") != std::string::npos, r.errors.c_str());
    }

    // A command that stands still for the bound (blocked on its input, or
    // stopped) is killed and reported so, naming it and the bound; one
    // that keeps working slowly is not. After twenty seconds at most the
    // command is let go and the pipe closed, so that a runner without the
    // bound fails here rather than waiting for ever.
    void aCommandThatMakesNoProgressIsStopped_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("waiting on its input") << QStringLiteral("waits") << true;
        QTest::newRow("stopped by a signal") << QStringLiteral("SIGSTOP") << true;
        QTest::newRow("input trickling in") << QStringLiteral("trickle") << false;
    }
    void aCommandThatMakesNoProgressIsStopped() {
        QFETCH(QString, how);
        QFETCH(bool, stopped);
        Image image;
        MtoolsRunner::SetStallBound(std::chrono::milliseconds(1000));
        int pipeFds[2];
        QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
        std::atomic<bool> done = false;
        std::thread feeder([&] {
            const pid_t child = AwaitChild("mcopy");
            if (how == QStringLiteral("SIGSTOP") && child > 0) {
                ::kill(child, SIGSTOP);
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int sent = 0; !done && std::chrono::steady_clock::now() < until; ++sent) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Three times the bound of steady work, a byte at a time.
                if (how == QStringLiteral("trickle")) {
                    if (sent == 30) {
                        break;
                    }
                    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], "x", 1);
                }
            }
            if (how == QStringLiteral("SIGSTOP") && child > 0 && !done) {
                ::kill(child, SIGCONT);
            }
            ::close(pipeFds[1]);
        });
        const MtoolsResult r =
            MtoolsRunner(image.fd, 0).run("mcopy", {"/proc/self/fd/5", "k:/PIPED.TXT"}, pipeFds[0]);
        done = true;
        feeder.join();
        ::close(pipeFds[0]);
        MtoolsRunner::SetStallBound(MtoolsRunner::kDefaultStallBound);
        if (stopped) {
            QCOMPARE(r.status, -1);
            QVERIFY2(r.errors.find("mcopy made no progress for 1 second, so Korvane stopped "
                                   "it.") != std::string::npos,
                     r.errors.c_str());
        } else {
            QVERIFY2(r.status == 0, r.errors.c_str());
            QCOMPARE(ReadWithMtools(image.path, QStringLiteral("::PIPED.TXT")),
                     QByteArray(30, 'x'));
        }
    }

    // Each command is told to the observer once it has started, with its
    // arguments and its own process id.
    void theObserverIsToldOfEachCommand() {
        Image image;
        WriteWithMtools(image.path, QStringLiteral("::ONE.TXT"), "1");
        QStringList seen;
        bool pidsRight = true;
        MtoolsRunner::SetObserver(
            [&](const char* command, const std::vector<std::string>& arguments, pid_t child) {
                QString line = QString::fromUtf8(command);
                for (const std::string& a : arguments) {
                    line += u' ' + QString::fromStdString(a);
                }
                seen.append(line);
                pidsRight &= child > 0 && child != ::getpid();
            });
        const MtoolsRunner mtools(image.fd, 0);
        QCOMPARE(mtools.run("mdir", {"-a", "k:/"}).status, 0);
        QCOMPARE(mtools.run("mattrib", {"k:/ONE.TXT"}).status, 0);
        QCOMPARE(mtools.run("mnotacommand", {}).status, -1);
        MtoolsRunner::SetObserver({});
        QCOMPARE(mtools.run("mdir", {"k:/"}).status, 0);
        QCOMPARE(seen, QStringList(
                           {QStringLiteral("mdir -a k:/"), QStringLiteral("mattrib k:/ONE.TXT")}));
        QVERIFY(pidsRight);
    }

    // A command goes when the process that ran it goes, so that none goes on
    // writing the image beside the next one to open it.
    void aCommandDiesWithItsCaller() {
        // The orphaned command becomes this process's child.
        QVERIFY(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
        Image image;
        int pipeFds[2];
        QVERIFY(::pipe2(pipeFds, O_CLOEXEC) == 0);
        const pid_t caller = ::fork();
        QVERIFY(caller >= 0);
        if (caller == 0) {
            const MtoolsResult r =
                MtoolsRunner(image.fd, 0)
                    .run("mcopy", {"/proc/self/fd/5", "k:/PIPED.TXT"}, pipeFds[0]);
            ::_exit(r.status == 0 ? 0 : 1);
        }
        ::close(pipeFds[0]);
        const pid_t command = AwaitChild("mcopy", caller);
        ::kill(caller, SIGKILL);
        QCOMPARE(::waitpid(caller, nullptr, 0), caller);
        QVERIFY2(command > 0, "the command was not seen running");
        // Still waiting on the pipe, which stays open here, unless killed.
        int status = 0;
        pid_t ended = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((ended = ::waitpid(command, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (ended == 0) {
            ::kill(command, SIGKILL);
            ::waitpid(command, nullptr, 0);
        }
        ::close(pipeFds[1]);
        QCOMPARE(ended, command);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    // A command that cannot be started is reported so, and its start-up
    // leaves the image as it was.
    void aCommandThatCannotStartIsReported() {
        Image image;
        const QByteArray before = image.bytes();
        // Longer than the kernel takes for one argument: the exec fails.
        const std::string tooLong = "k:/" + std::string(200000, 'A');
        const MtoolsResult r = MtoolsRunner(image.fd, 0).run("mdir", {tooLong});
        QCOMPARE(r.status, -1);
        QVERIFY2(r.errors.rfind("cannot run mdir", 0) == 0, r.errors.c_str());
        QVERIFY(image.bytes() == before);
    }

    // Both outputs come back whole, however much of each the command
    // writes and in whatever order: neither pipe is left to fill up.
    void bothOutputsComeBackWhole() {
        Image image;
        WriteWithMtools(image.path, QStringLiteral("::ONE.TXT"), "1");
        constexpr int kTimes = 8000;
        std::vector<std::string> arguments = {"-b"};
        for (int i = 0; i < kTimes; ++i) {
            arguments.push_back("k:/ONE.TXT");
            arguments.push_back("k:/NONE" + std::to_string(i));
        }
        const MtoolsResult r = MtoolsRunner(image.fd, 0).run("mdir", arguments);
        QCOMPARE(r.status, 1);
        QCOMPARE(QByteArray::fromStdString(r.output).count("/ONE.TXT\n"), qsizetype(kTimes));
        QCOMPARE(QByteArray::fromStdString(r.errors).count("not found"), qsizetype(kTimes));
        QVERIFY(r.output.size() > 65536 && r.errors.size() > 65536);
    }

    // A file's bytes as the command writes them: into the result, or into
    // the descriptor given.
    void outputGoesWhereItIsAskedTo_data() {
        QTest::addColumn<bool>("toDescriptor");
        QTest::newRow("into the result") << false;
        QTest::newRow("into a descriptor") << true;
    }
    void outputGoesWhereItIsAskedTo() {
        QFETCH(bool, toDescriptor);
        Image image;
        QByteArray bytes(3 << 20, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            bytes[i] = char(i * 7 + i / 4099);
        }
        WriteWithMtools(image.path, QStringLiteral("::BIG.BIN"), bytes);
        const int sink = toDescriptor ? ::memfd_create("sink", MFD_CLOEXEC) : -1;
        const MtoolsResult r = MtoolsRunner(image.fd, 0).run("mtype", {"k:/BIG.BIN"}, -1, sink);
        QCOMPARE(r.status, 0);
        QByteArray written = QByteArray::fromStdString(r.output);
        if (toDescriptor) {
            QVERIFY(r.output.empty());
            written.resize(bytes.size() + 1);
            QCOMPARE(::pread(sink, written.data(), written.size(), 0), qint64(bytes.size()));
            written.chop(1);
            ::close(sink);
        }
        QVERIFY(written == bytes);
    }

    // A configuration that cannot be written whole is not handed to mtools
    // cut short: the command does not run.
    void aConfigurationCutShortRunsNothing() {
        Image image;
        WriteWithMtools(image.path, QStringLiteral("::LOGO.SYS"), "logo");
        rlimit saved;
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved;
        small.rlim_cur = 100;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const MtoolsResult r = MtoolsRunner(image.fd, 0).run("mdel", {"k:/LOGO.SYS"});
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QCOMPARE(r.status, -1);
        QVERIFY2(r.errors.find("configuration") != std::string::npos, r.errors.c_str());
        QCOMPARE(ReadWithMtools(image.path, QStringLiteral("::LOGO.SYS")), QByteArray("logo"));
    }
};

QTEST_GUILESS_MAIN(TestMtoolsRunner)
#include "test_mtools_runner.moc"
