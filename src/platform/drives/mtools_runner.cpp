/*
 * Runs one mtools command on an already open image and collects its output, errors and exit
 * status. The constructor writes a configuration that puts drive k: on the image; run() copies
 * that text into a memory file, starts the child with image and configuration on fixed
 * descriptors, drains its pipes and then waits for it. MtoolsLiteral prepares names that are to
 * match only themselves.
 */
#include "mtools_runner.h"

#include "file_descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

namespace {

// The descriptors the child sees: the image and the configuration.
constexpr int kImageFd = 3;
// The environment in run() spells this number out as /proc/self/fd/4, and the configuration spells
// kImageFd out as /proc/self/fd/3, so the numbers must change together.
constexpr int kConfigFd = 4;
// Filled only when run() is given an inputFd; standard input is /dev/null either way.
constexpr int kInputFd = 5;

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            RetryOnInterrupt([&] { return ::write(fd, text.data() + done, text.size() - done); });
        if (n <= 0) {
            return;
        }
        done += std::size_t(n);
    }
}

// Reads both pipes to their ends at once, so that neither fills up while
// the other is read.
void ReadBoth(int outFd, std::string* out, int errFd, std::string* err) {
    // poll() skips a negative descriptor, so a caller passes -1 for a pipe it does not want read,
    // and `open` counts only the others.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open = 0;
    for (const pollfd& p : fds) {
        open += p.fd >= 0 ? 1 : 0;
    }
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a pipe whose writer has gone may report
            // only POLLHUP, and the read then returns 0 and ends it.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n =
                RetryOnInterrupt([&] { return ::read(fds[i].fd, buffer, sizeof buffer); });
            if (n > 0) {
                sinks[i]->append(buffer, std::size_t(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

// Puts a backslash before each character that mtools would take as part of a wildcard, and before
// the backslash itself: "A[1].TXT" becomes "A\[1\].TXT".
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

MtoolsRunner::MtoolsRunner(int imageFd, std::uint64_t offset, int codePage) : imageFd_(imageFd) {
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
                     "default_codepage=" +
                     std::to_string(codePage) +
                     "\n"
                     "drive k: file=\"/proc/self/fd/3\" offset=" +
                     std::to_string(offset) + " codepage=" + std::to_string(codePage) +
                     " mformat_only=0\n";
}

// The status stays -1 when the command could not be started or did not exit normally, with
// `errors` telling of a failed start. With an outputFd the child writes straight to it and
// `output` stays empty.
MtoolsResult MtoolsRunner::run(const char* command, const std::vector<std::string>& arguments,
                               int inputFd, int outputFd) const {
    MtoolsResult result;
    result.status = -1;
    FileDescriptor config(::memfd_create("korvane-mtools", MFD_CLOEXEC));
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (!config.valid() || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.errors = "cannot prepare mtools";
        return result;
    }
    // Owned at once, so that the return below, when the second pipe fails, closes the first.
    FileDescriptor outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.errors = "cannot prepare mtools";
        return result;
    }
    FileDescriptor errRead(errPipe[0]), errWrite(errPipe[1]);
    // No rewind is needed: the child opens the file anew through /proc/self/fd, which starts at
    // offset 0.
    WriteAll(config.get(), configuration_);
    FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Copies made by dup2 do not inherit close-on-exec, so these numbers stay open in the child
    // while the originals close.
    posix_spawn_file_actions_adddup2(&actions, devNull.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd >= 0 ? outputFd : outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    posix_spawn_file_actions_adddup2(&actions, imageFd_, kImageFd);
    posix_spawn_file_actions_adddup2(&actions, config.get(), kConfigFd);
    if (inputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inputFd, kInputFd);
    }
    std::vector<std::string> argStrings;
    argStrings.emplace_back(command);
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only once argStrings is complete, since adding a string could move
    // the others.
    for (std::string& a : argStrings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // No home folder (so no ~/.mtoolsrc), and no MTOOLS_* of the user's.
    std::string envStrings[] = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/nonexistent",
                                "MTOOLSRC=/proc/self/fd/4", "LC_ALL=C.UTF-8", "LANG=C.UTF-8"};
    std::vector<char*> envp;
    for (std::string& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, command, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.errors = std::string("cannot run ") + command;
        return result;
    }
    // The parent's write ends must be closed before reading, or the pipes would never come to
    // their end and ReadBoth would not return.
    outWrite.reset(-1);
    errWrite.reset(-1);
    ReadBoth(outputFd >= 0 ? -1 : outRead.get(), &result.output, errRead.get(), &result.errors);
    int status = 0;
    // Waiting comes after the pipes are drained: a child blocked on a full pipe would never exit.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
