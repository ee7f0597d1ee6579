#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// What one mtools command gave back.
struct MtoolsResult {
    int status = 0;     // the exit status, or -1 when the command did not run
    std::string output; // its standard output, UTF-8
    std::string errors; // its standard error
};

// Runs mtools commands on the FAT volume that starts `offset` bytes into an
// image. mtools is outside code reading outside bytes, so it gets nothing of
// ours but what it needs: the image as an inherited descriptor (so no "@@"
// in a path can move the offset, and a renamed image stays the same file),
// a configuration of ours that it reads last, no home folder of the user's,
// a fixed UTF-8 locale and code page 437, and an environment that holds
// nothing else.
class MtoolsRunner {
  public:
    MtoolsRunner(int imageFd, std::uint64_t offset);

    // Runs `command` (looked for in the system's own folders only) and waits
    // for it. `arguments` follow the command's name; image paths in them are
    // written "k:/FOLDER/NAME" with the drive letter kDrive. The command sees
    // the image at descriptor 3, `inputFd` (when given) at 5 and /dev/null as
    // its input; its output goes to `outputFd` when one is given, else into
    // the result. Status -1 and a message in `errors` when the command did
    // not run to its end, among them a command stopped for making no
    // progress.
    [[nodiscard]] MtoolsResult run(const char* command, const std::vector<std::string>& arguments,
                                   int inputFd = -1, int outputFd = -1) const;

    static constexpr const char* kDrive = "k:";

    // A command whose CPU time and read and written bytes have not moved
    // for this long is waiting on something that will not come (a stopped
    // disk, a lock, a pipe), and is killed. The longest steady work seen,
    // fsck.fat over a folder of 65,000 entries, takes a few seconds, but
    // it never stands still for one.
    static constexpr std::chrono::milliseconds kDefaultStallBound{30000};
    // For every runner of the process; tests shorten it.
    static void SetStallBound(std::chrono::milliseconds bound);

    // Told of each command once it has started: its name, its arguments
    // and its process id. For tests, which count what an operation costs;
    // none by default.
    using Observer = std::function<void(const char* command,
                                        const std::vector<std::string>& arguments, pid_t child)>;
    static void SetObserver(Observer observer);

  private:
    int imageFd_;
    std::string configuration_;
};

// A name as mtools takes it: its wildcard characters and backslash escaped,
// so that a name is taken exactly as it is stored.
std::string MtoolsLiteral(const std::string& name);

// A command in the system's own folders, never in one that PATH or the
// working folder adds: a plain name only, so that "../" or an absolute path
// cannot lead anywhere else. "" where it is not installed.
QString FindSystemProgram(const char* command);
