#pragma once

#include "interleaved.h"

#include <string>
#include <sys/types.h>
#include <vector>

// One window program started under the X server, driven through its probe
// (window_probe.h): commands written to its standard input, answers read
// from its standard output.
class WindowProcess {
  public:
    // `program` in the folder `workingDirectory`, with `environment` put
    // before this process's own, KORVANE_BENCH_PROBE=1 among it.
    WindowProcess(const std::string& program, const std::string& workingDirectory,
                  const std::vector<std::string>& environment);
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    bool ready() const { return ready_; }
    // The answer to one command, or "" when the program is gone.
    std::string ask(const std::string& command);

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ready_ = false;
};

// Korvane's window and the plain one, each given the same untimed `setup`
// commands and then the timed one, alternating within each repetition (and
// which goes first), after one warm-up of each. Empty timings when either
// program fails a command.
Pair WindowRow(WindowProcess& ours, WindowProcess& plain, int repetitions,
               const std::vector<std::string>& setup, const std::string& timed);
