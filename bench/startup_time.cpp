/*
 * Times how long two window programs take from launch to first paint. StartupPair() runs them in
 * turn with the same environment and folder, and TimeUntilFirstPaint() launches one with its
 * standard output on a pipe and waits for the first byte. Each child has ended before the next is
 * launched, so the two never compete for the machine.
 */
#include "startup_time.h"

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Runs a program in `folder` and times it until it writes its first byte.
double TimeUntilFirstPaint(const std::string& program, const std::string& folder,
                           const std::vector<std::string>& environment) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // This process's environment (the X server's DISPLAY and XAUTHORITY
    // among it) with the entries given put first, so that they win.
    std::vector<char*> env;
    // Only pointers are stored, so the caller's strings must outlive the spawn.
    for (const std::string& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    for (char** inherited = environ; *inherited; ++inherited) {
        env.push_back(*inherited);
    }
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Taken before the spawn, so that creating the process and loading the program count.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const bool started =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv, env.data()) == 0;
    ::close(pipeFds[1]);
    char painted = 0;
    // A child that ends without painting closes the last write end, this process having closed its
    // own above; the read then returns 0 and the result is -1.
    const bool ok = started && ::read(pipeFds[0], &painted, 1) == 1;
    // Taken before the wait below, which keeps the child's shutdown out of the time.
    const auto end = std::chrono::steady_clock::now();
    ::close(pipeFds[0]);
    if (started) {
        ::waitpid(child, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    return ok ? std::chrono::duration<double>(end - start).count() : -1;
}

} // namespace

Pair StartupPair(const std::filesystem::path& folder, const std::filesystem::path& map, int rounds,
                 const QByteArray& display) {
    const std::vector<std::string> environment = {"DISPLAY=" + display.toStdString(),
                                                  "QT_QPA_PLATFORM=xcb",
                                                  "KORVANE_DRIVES=" + map.string()};
    const std::string dir = KORVANE_BENCH_DIR;
    Pair pair;
    for (int i = -1; i < rounds; ++i) {
        // Which starts first alternates.
        double ours = 0, baseline = 0;
        // In the warm-up round -1 % 2 is -1, so the baseline goes first; round 0 then starts with
        // ours.
        if (i % 2 == 0) {
            ours = TimeUntilFirstPaint(dir + "/window_korvane", folder, environment);
            baseline = TimeUntilFirstPaint(dir + "/plain_window", folder, environment);
        } else {
            baseline = TimeUntilFirstPaint(dir + "/plain_window", folder, environment);
            ours = TimeUntilFirstPaint(dir + "/window_korvane", folder, environment);
        }
        // One failed start discards the earlier rounds too and returns a pair without times.
        if (ours < 0 || baseline < 0) {
            return {};
        }
        if (i >= 0) { // the first round only warms the caches
            pair.ours.seconds.push_back(ours);
            pair.baseline.seconds.push_back(baseline);
        }
    }
    return pair;
}
