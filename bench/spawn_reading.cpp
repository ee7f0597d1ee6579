/*
 * Runs child programs and waits for them to end. RunReading() resolves the name through
 * SystemProgram(), spawns it with its output on a pipe, drains the pipe and only then collects the
 * exit status; RunShell() leaves all that to std::system.
 */
#include "spawn_reading.h"

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The program in the system's own folders, looked up at each command as
// Korvane looks its own up: posix_spawnp would search this process's PATH,
// trying every folder of a long one before the right.
std::string SystemProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return name;
}

// `args` is taken by value because argv needs writable pointers into its strings. When no child
// could be run, `output` is left as it was.
int RunReading(std::vector<std::string> args, char** environment, std::string* output) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate loses the close-on-exec flag, so standard output is the one pipe end the child
    // keeps.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t child = -1;
    const std::string program = SystemProgram(args.front());
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(),
                                      environment ? environment : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string read;
    char buffer[65536];
    // Read to the end before waiting: a child that fills the pipe would otherwise block and never
    // exit.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        read.append(buffer, std::size_t(n));
    }
    ::close(pipeFds[0]);
    int status = -1;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    if (output) {
        *output = std::move(read);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The script goes between single quotes and so can't contain any.
int RunShell(const std::string& script) {
    return std::system(("bash -c '" + script + "' >/dev/null 2>&1").c_str());
}
