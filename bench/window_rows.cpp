/*
 * Starts a window program with pipes on its standard input and output, and times commands in two
 * such programs side by side. The constructor waits for the "ready" line, ask() then trades one
 * command for one answer line, and Step() and WindowRow() build the paired timings on it. Once
 * ready_ is false, ask() returns an empty string at once, which Step() turns into a failure.
 */
#include "window_rows.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

WindowProcess::WindowProcess(const std::string& program, const std::string& workingDirectory,
                             const std::vector<std::string>& environment) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child; the copies made by
    // dup2 as 0 and 1 stay open there.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    std::vector<std::string> own = environment;
    own.push_back("KORVANE_BENCH_PROBE=1");
    // These pointers lead into the strings of `own`, which must not grow or change until the spawn
    // is done.
    std::vector<char*> env;
    for (std::string& entry : own) {
        env.push_back(entry.data());
    }
    // getenv takes the first match, so an inherited variable of the same name loses to the entries
    // already added.
    for (char** inherited = environ; *inherited; ++inherited) {
        env.push_back(*inherited);
    }
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const bool started =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends are closed here, so a read from out_ meets end of file once the child is
    // gone, instead of blocking.
    in_ = toChild[1];
    out_ = fromChild[0];
    if (!started) {
        // Keeps the destructor from waiting for a process that never started.
        pid_ = -1;
        return;
    }
    std::string first;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') {
        first += c;
    }
    ready_ = first == "ready";
    if (!ready_) {
        std::fprintf(stderr, "%s did not start its window\n", program.c_str());
    }
}

// The program is told to quit and its input closed before the wait, which blocks until it ends and
// leaves no zombie.
WindowProcess::~WindowProcess() {
    if (in_ >= 0) {
        [[maybe_unused]] ssize_t ignored = ::write(in_, "quit\n", 5);
        ::close(in_);
    }
    if (out_ >= 0) {
        ::close(out_);
    }
    if (pid_ > 0) {
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string WindowProcess::ask(const std::string& command) {
    if (!ready_) {
        return {};
    }
    const std::string line = command + "\n";
    if (::write(in_, line.data(), line.size()) != ssize_t(line.size())) {
        ready_ = false;
        return {};
    }
    std::string answer;
    char c = 0;
    while (true) {
        if (::read(out_, &c, 1) != 1) {
            // An answer cut off before its newline is dropped, never returned in part.
            ready_ = false;
            return {};
        }
        if (c == '\n') {
            return answer;
        }
        answer += c;
    }
}

namespace {

// The timed command's seconds, after the setup; negative on a failure.
double Step(WindowProcess& window, const std::vector<std::string>& setup,
            const std::string& timed) {
    for (const std::string& command : setup) {
        if (window.ask(command) != "ok") {
            std::fprintf(stderr, "the window failed \"%s\"\n", command.c_str());
            return -1;
        }
    }
    const std::string answer = window.ask(timed);
    char* end = nullptr;
    const double seconds = std::strtod(answer.c_str(), &end);
    // The whole answer must be a number: "0.012345" passes, while "ok" or "unknown" stops strtod
    // early and gives -1.
    return answer.empty() || *end ? -1 : seconds;
}

} // namespace

Pair WindowRow(WindowProcess& ours, WindowProcess& plain, int repetitions,
               const std::vector<std::string>& setup, const std::string& timed) {
    Pair pair;
    // The warm-up's seconds are thrown away, but a failure in it already ends the row.
    if (Step(ours, setup, timed) < 0 || Step(plain, setup, timed) < 0) {
        return {};
    }
    for (int i = 0; i < repetitions; ++i) {
        double a = 0, b = 0;
        // With three repetitions ours goes first, then second, then first, so going first does not
        // always favour the same program.
        if (i % 2 == 0) {
            a = Step(ours, setup, timed);
            b = Step(plain, setup, timed);
        } else {
            b = Step(plain, setup, timed);
            a = Step(ours, setup, timed);
        }
        // One failure discards the earlier repetitions too, so both lists always have the same
        // length.
        if (a < 0 || b < 0) {
            return {};
        }
        pair.ours.seconds.push_back(a);
        pair.baseline.seconds.push_back(b);
    }
    return pair;
}
