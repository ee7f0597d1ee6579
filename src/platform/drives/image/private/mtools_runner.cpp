#include "mtools_runner.h"

#include "host/file_descriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// The descriptors the child sees: the image and the configuration.
constexpr int kImageFd = 3;
constexpr int kConfigFd = 4;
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

// The command in the directories of the child's PATH, looked up here, since
// the child may not search once it has forked.
std::string FindProgram(const char* command) {
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const std::string path = std::string(dir) + command;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

} // namespace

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
    MtoolsResult result;
    result.status = -1;
    FileDescriptor config(::memfd_create("korvane-mtools", MFD_CLOEXEC));
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    if (!config.valid() || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.errors = "cannot prepare mtools";
        return result;
    }
    FileDescriptor outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.errors = "cannot prepare mtools";
        return result;
    }
    FileDescriptor errRead(errPipe[0]), errWrite(errPipe[1]);
    WriteAll(config.get(), configuration_);
    FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));

    std::vector<std::string> argStrings;
    argStrings.emplace_back(command);
    argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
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
    const std::string program = FindProgram(command);
    if (program.empty()) {
        result.errors = std::string(command) + " is not installed";
        return result;
    }
    // Each descriptor the child moves into place is first lifted above the
    // places, so that no move overwrites another that is still to come.
    auto lifted = [](int fd) {
        return FileDescriptor(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1);
    };
    FileDescriptor image = lifted(imageFd_), configuration = lifted(config.get()),
                   input = lifted(inputFd), out = lifted(outputFd >= 0 ? outputFd : outWrite.get()),
                   err = lifted(errWrite.get()), null = lifted(devNull.get());
    const pid_t parent = ::getpid();
    // The child shares our memory until it execs (as posix_spawn's does, so
    // that a large program is not copied): it makes plain system calls only.
    const pid_t child = ::vfork();
    if (child < 0) {
        result.errors = std::string("cannot run ") + command;
        return result;
    }
    if (child == 0) {
        // A command must not go on writing the image once Korvane is gone:
        // the next open would find it half way and repair beside it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (::dup2(null.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(err.get(), 2) < 0 ||
            ::dup2(image.get(), kImageFd) < 0 || ::dup2(configuration.get(), kConfigFd) < 0 ||
            (input.valid() && ::dup2(input.get(), kInputFd) < 0)) {
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // Only the child may hold the pipes' writing ends, or they never end.
    outWrite.reset(-1);
    errWrite.reset(-1);
    out.reset(-1);
    err.reset(-1);
    ReadBoth(outputFd >= 0 ? -1 : outRead.get(), &result.output, errRead.get(), &result.errors);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
