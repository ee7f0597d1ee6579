#include "mtools_runner.h"

#include "host/file_descriptor.h"
#include "host/kernel_file.h"

#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The descriptors the child sees: the image, the configuration, the input.
constexpr int kImageFd = 3;
constexpr int kConfigFd = 4;
constexpr int kInputFd = 5;

// Whether all of `text` went into `fd`; errno tells why not.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            RetryOnInterrupt([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// An argument as the child gets it. The child's arguments are C strings
// and QProcess passes them on as UTF-8, so one with a NUL in it or bytes
// that are not UTF-8 would reach the command as another name: none is
// passed on.
bool ToArgument(const std::string& bytes, QString* argument) {
    if (bytes.find('\0') != std::string::npos) {
        return false;
    }
    *argument = QString::fromStdString(bytes);
    return argument->toStdString() == bytes;
}

MtoolsResult Failed(std::string message) {
    MtoolsResult result;
    result.status = -1;
    result.errors = std::move(message);
    return result;
}

std::string Reason(int error) {
    return std::strerror(error);
}

// The text the child writes on its error output when it cannot be made
// ready for the command, before it stops itself.
constexpr char kSetupFailed[] = "korvane: cannot prepare the command\n";

std::atomic<std::chrono::milliseconds::rep> stallBound{MtoolsRunner::kDefaultStallBound.count()};

std::mutex observerLock;
MtoolsRunner::Observer& TheObserver() {
    static MtoolsRunner::Observer observer;
    return observer;
}

// What a child has done so far: its CPU time in ticks and the bytes it has
// read and written through system calls. Where a count cannot be read it
// stays 0, and the others still tell.
struct Progress {
    unsigned long long cpu = 0;
    unsigned long long bytes = 0;
    bool operator==(const Progress&) const = default;
};

Progress ProgressOf(pid_t child) {
    Progress progress;
    const std::string prefix = "/proc/" + std::to_string(child);
    // "pid (comm) state ppid ...": utime and stime are the 12th and 13th
    // fields after comm, which may hold spaces and parentheses.
    const std::string stat = KernelFileText(prefix + "/stat");
    if (const std::size_t close = stat.rfind(')'); close != std::string::npos) {
        unsigned long long user = 0, system = 0;
        if (std::sscanf(stat.c_str() + close + 1,
                        " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                        &system) == 2) {
            progress.cpu = user + system;
        }
    }
    const std::string io = KernelFileText(prefix + "/io");
    for (const char* field : {"rchar: ", "wchar: "}) {
        if (const std::size_t at = io.find(field); at != std::string::npos) {
            progress.bytes += std::strtoull(io.c_str() + at + std::strlen(field), nullptr, 10);
        }
    }
    return progress;
}

std::string Seconds(std::chrono::milliseconds bound) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(bound.count()) / 1000);
    return std::string(text) + (bound.count() == 1000 ? " second" : " seconds");
}

} // namespace

QString FindSystemProgram(const char* command) {
    const QString name = QString::fromUtf8(command);
    if (name.isEmpty() || name.contains(u'/')) {
        return {};
    }
    return QStandardPaths::findExecutable(name,
                                          {QStringLiteral("/usr/bin"), QStringLiteral("/bin"),
                                           QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

void MtoolsRunner::SetStallBound(std::chrono::milliseconds bound) {
    stallBound = bound.count();
}

void MtoolsRunner::SetObserver(Observer observer) {
    const std::lock_guard<std::mutex> hold(observerLock);
    TheObserver() = std::move(observer);
}

std::string MtoolsLiteral(const std::string& name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

MtoolsRunner::MtoolsRunner(int imageFd, std::uint64_t offset) : imageFd_(imageFd) {
    // Every global setting that changes what mtools reports or writes is
    // set here, since this file is read after the system's and the user's.
    configuration_ = "MTOOLS_LOWER_CASE=0\n"
                     "MTOOLS_NO_VFAT=0\n"
                     "MTOOLS_SKIP_CHECK=0\n"
                     "MTOOLS_FAT_COMPATIBILITY=0\n"
                     "MTOOLS_NAME_NUMERIC_TAIL=1\n"
                     "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n"
                     "MTOOLS_LOCK_TIMEOUT=0\n"
                     "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\n"
                     "default_codepage=437\n"
                     "drive k: file=\"/proc/self/fd/3\" offset=" +
                     std::to_string(offset) + " codepage=437 mformat_only=0\n";
    // The system's file defines drives of its own (floppies, an emulator's
    // disk); a drive letter that reached mtools from the image (a planted
    // journal's folder) must find none of them. A later file's drive
    // replaces an earlier one's, and nothing can exist below /dev/null.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        if (letter != kDrive[0]) {
            configuration_ += std::string("drive ") + letter + ": file=\"/dev/null/none\"\n";
        }
    }
}

MtoolsResult MtoolsRunner::run(const char* command, const std::vector<std::string>& arguments,
                               int inputFd, int outputFd) const {
    const QString program = FindSystemProgram(command);
    if (program.isEmpty()) {
        return Failed(std::string(command) + " is not installed");
    }
    QStringList argumentList;
    argumentList.reserve(qsizetype(arguments.size()));
    for (const std::string& bytes : arguments) {
        QString argument;
        if (!ToArgument(bytes, &argument)) {
            return Failed(std::string("an argument of ") + command +
                          " is a name that cannot be passed on");
        }
        argumentList.append(argument);
    }

    // Every descriptor opened here is close-on-exec: QProcess hands the
    // child every descriptor that is not, and the child is to have only
    // the ones it is given below.
    FileDescriptor config(::memfd_create("korvane-mtools", MFD_CLOEXEC));
    if (!config.valid() || !WriteAll(config.get(), configuration_)) {
        return Failed("cannot write the configuration for " + std::string(command) + ": " +
                      Reason(errno));
    }
    // Each descriptor the child moves into place is first lifted above the
    // places, so that no move overwrites another that is still to come.
    auto lifted = [](int fd) {
        return FileDescriptor(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1);
    };
    const FileDescriptor image = lifted(imageFd_), configuration = lifted(config.get()),
                         input = lifted(inputFd), output = lifted(outputFd);
    if (!image.valid() || !configuration.valid() || input.valid() != (inputFd >= 0) ||
        output.valid() != (outputFd >= 0)) {
        return Failed("cannot prepare " + std::string(command) + ": " + Reason(errno));
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments(argumentList);
    // No home folder (so no ~/.mtoolsrc), and no MTOOLS_* of the user's.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    environment.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/proc/self/fd/4"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (output.valid()) {
        // Replaced by `output` in the child; no pipe is needed.
        process.setStandardOutputFile(QProcess::nullDevice());
    }
    const pid_t parent = ::getpid();
    const int imageAt = image.get(), configurationAt = configuration.get(), inputAt = input.get(),
              outputAt = output.get();
    // Runs in the child between fork and exec: plain system calls only.
    process.setChildProcessModifier([=] {
        // A command must not go on writing the image once Korvane is gone:
        // the next open would find it half way and repair beside it.
        const bool armed = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
        if (::getppid() != parent) {
            ::_exit(127); // gone before the signal was asked for
        }
        if (!armed || (outputAt >= 0 && ::dup2(outputAt, STDOUT_FILENO) < 0) ||
            ::dup2(imageAt, kImageFd) < 0 || ::dup2(configurationAt, kConfigFd) < 0 ||
            (inputAt >= 0 && ::dup2(inputAt, kInputFd) < 0)) {
            // Stopped by a signal, so that the parent sees no exit status
            // that the command itself could have given.
            [[maybe_unused]] const ssize_t written =
                ::write(STDERR_FILENO, kSetupFailed, sizeof kSetupFailed - 1);
            ::raise(SIGKILL);
            ::_exit(127);
        }
        // A descriptor of Korvane's opened without close-on-exec (or one it
        // inherited) does not reach the command either. Without this call
        // (before Linux 5.11) Korvane's own are still closed by the exec.
        ::close_range(inputAt >= 0 ? kInputFd + 1 : kInputFd, ~0U, CLOSE_RANGE_CLOEXEC);
    });

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        return Failed("cannot run " + std::string(command) + ": " +
                      process.errorString().toStdString());
    }
    const pid_t child = pid_t(process.processId());
    {
        const std::lock_guard<std::mutex> hold(observerLock);
        if (TheObserver()) {
            TheObserver()(command, arguments, child);
        }
    }
    // QProcess reads both pipes while it waits, so neither fills up while
    // the command writes the other. Between waits the command's progress is
    // looked at; one that has stood still for the bound is killed.
    using Clock = std::chrono::steady_clock;
    const std::chrono::milliseconds bound(stallBound.load());
    const int step = int(std::clamp<std::chrono::milliseconds::rep>(bound.count() / 5, 10, 1000));
    Progress last = ProgressOf(child);
    Clock::time_point movedAt = Clock::now();
    bool stalled = false;
    while (!process.waitForFinished(step) && process.state() != QProcess::NotRunning) {
        const Progress now = ProgressOf(child);
        if (now != last) {
            last = now;
            movedAt = Clock::now();
        } else if (Clock::now() - movedAt >= bound) {
            stalled = true;
            break;
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
    // One that ended by itself just before the kill did finish.
    stalled = stalled && process.exitStatus() != QProcess::NormalExit;
    MtoolsResult result;
    result.errors = process.readAllStandardError().toStdString();
    if (!output.valid()) {
        result.output = process.readAllStandardOutput().toStdString();
    }
    if (stalled) {
        result.status = -1;
        if (!result.errors.empty() && result.errors.back() != '\n') {
            result.errors += '\n';
        }
        result.errors += std::string(command) + " made no progress for " + Seconds(bound) +
                         ", so Korvane stopped it.";
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.status = process.exitCode();
    } else {
        result.status = -1;
        if (!result.errors.empty() && result.errors.back() != '\n') {
            result.errors += '\n';
        }
        result.errors +=
            std::string(command) + " did not finish: " + process.errorString().toStdString();
    }
    return result;
}
