// Preloaded into a test (LD_PRELOAD) to make the C library calls that a copy
// makes fail on demand. While armed it counts the calls it stands over; the
// n-th one (or the n-th of one function) fails with the errno asked for,
// without reaching the real call (a failing close still closes). Unarmed, or
// outside the program's tests, every call passes straight through.
//
// With KORVANE_FAULTS_LACKING=1 in the environment it is armed from the start
// to answer only as a file system and a kernel that lack the optional calls,
// so that a whole test runs through the fallbacks; a run in which no call was
// so answered exits 99, since it proved nothing. With "unchecked" instead of
// 1 it is armed the same but not checked: for one test function run alone,
// which may well make none of the optional calls.

#include "fault_shim.h"
#include "in_use_look_thread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

struct State {
    bool armed = false;
    std::string failing; // the call that fails; empty: none
    int occurrence = 0;  // which of its calls, from 1
    int error = 0;
    bool noFeatures = false;
    std::map<std::string, int> seen;
    std::string trace;
    std::set<int> written; // descriptors that were written to
    std::string hookCall;
    void (*hook)() = nullptr;
    int hookFd = -1;                // the descriptor of the call the hook runs before
    const char* hookPath = nullptr; // and its path
    bool lackingOnly = false;       // armed by the environment: no call fails
    int lackingAnswers = 0;
    pid_t armedProcess = 0;
};

void ExitUnlessSomethingWasLacking();

// The image drive's look at which processes hold an image runs on a thread
// of its own beside the copy and only reads /proc. Its calls pass straight
// through, neither counted, failed, hooked nor held: a fault lands where the
// test aims it at every run, and the state here stays the copy's alone.
bool IsInUseLook() {
    char name[16] = {};
    return ::prctl(PR_GET_NAME, name) == 0 && std::strcmp(name, kInUseLookThreadName) == 0;
}

State* NewState() {
    auto* s = new State;
    const char* lacking = ::getenv("KORVANE_FAULTS_LACKING");
    const bool checked = lacking && std::strcmp(lacking, "1") == 0;
    if (checked || (lacking && std::strcmp(lacking, "unchecked") == 0)) {
        s->armed = s->noFeatures = s->lackingOnly = true;
        // Only this process is checked: not the programs it starts, nor a
        // child it forks.
        ::unsetenv("KORVANE_FAULTS_LACKING");
        s->armedProcess = ::getpid();
        if (checked) {
            ::atexit(ExitUnlessSomethingWasLacking);
        }
    }
    return s;
}

// Never destroyed: the C library is called during exit too.
State& state() {
    static State* s = NewState();
    return *s;
}

// Made when the shim is loaded, so that an environment-armed run is checked
// at exit even if it never reached an intercepted call.
[[gnu::constructor]] void MakeStateOnLoad() {
    state();
}

void ExitUnlessSomethingWasLacking() {
    if (state().lackingAnswers == 0 && ::getpid() == state().armedProcess) {
        static const char message[] = "fault shim: no call was answered as lacking\n";
        (void)!::write(2, message, sizeof message - 1);
        ::_exit(99);
    }
}

// True when this call is the one that fails; then errno is set. A close of
// a descriptor that was written to is named "close-written".
bool Fails(const char* call, int fd = -1, const char* path = nullptr) {
    if (IsInUseLook()) {
        return false;
    }
    State& s = state();
    if (s.hook && s.hookCall == call) {
        auto* hook = s.hook;
        s.hook = nullptr;
        s.hookFd = fd;
        s.hookPath = path;
        hook();
        s.hookFd = -1;
        s.hookPath = nullptr;
    }
    if (!s.armed || s.lackingOnly) {
        return false;
    }
    std::string name = call;
    if (name == "close" && s.written.count(fd)) {
        name = "close-written";
    }
    s.trace += (s.trace.empty() ? "" : ",") + name;
    if (++s.seen[name] == s.occurrence && name == s.failing) {
        errno = s.error;
        return true;
    }
    return false;
}

// The gate: its own state, since the calls it holds come from another thread
// than the test's, which opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    std::atomic<bool> closed{false};
    std::thread::id holder;
    int held = 0;
};

Gate& gate() {
    static Gate* g = new Gate; // never destroyed, as the state is not
    return *g;
}

// Waits at the gate when it is closed and this read is the one it holds.
void PassGate(int fd) {
    Gate& g = gate();
    if (!g.closed.load() || IsInUseLook()) {
        return;
    }
    struct stat st;
    if (std::this_thread::get_id() == g.holder || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    std::unique_lock lock(g.mutex);
    if (!g.closed.load() || g.held != 0) {
        return;
    }
    g.held = 1;
    g.opened.wait(lock, [&] { return !g.closed.load(); });
    g.held = 0;
}

// A call that the file system may lack, answered as where it does.
bool Lacking(int error) {
    if (!IsInUseLook() && state().armed && state().noFeatures) {
        ++state().lackingAnswers;
        errno = error;
        return true;
    }
    return false;
}

mode_t ModeArgument(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

bool IsTemporaryFileOpen(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" {

void korvane_faults_arm(const char* call, int occurrence, int error, int noFeatures) {
    State& s = state();
    s.armed = true;
    s.failing = call ? call : "";
    s.occurrence = occurrence;
    s.error = error;
    s.noFeatures = noFeatures != 0;
    s.seen.clear();
    s.trace.clear();
    s.written.clear();
}

void korvane_faults_before(const char* call, void (*hook)()) {
    State& s = state();
    s.hookCall = call ? call : "";
    s.hook = call ? hook : nullptr;
}

int korvane_faults_hook_fd() {
    return state().hookFd;
}

const char* korvane_faults_hook_path() {
    return state().hookPath;
}

int korvane_faults_disarm(char* trace, int size) {
    State& s = state();
    s.armed = false;
    if (trace && size > 0) {
        std::strncpy(trace, s.trace.c_str(), std::size_t(size - 1));
        trace[size - 1] = 0;
    }
    int count = 0;
    for (const auto& [name, n] : s.seen) {
        count += n;
    }
    return count;
}

void korvane_faults_hold_reads() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.holder = std::this_thread::get_id();
    g.closed.store(true);
}

int korvane_faults_held() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    return g.held;
}

void korvane_faults_release() {
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.closed.store(false);
    }
    g.opened.notify_all();
}

// Each stand-in finds the real function once, with RTLD_NEXT.
#define KORVANE_REAL(type, name)                                                                   \
    static const auto real = reinterpret_cast<type>(dlsym(RTLD_NEXT, name))

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    KORVANE_REAL(int (*)(const char*, int, ...), "open");
    return Fails("open") ? -1 : real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    KORVANE_REAL(int (*)(const char*, int, ...), "open64");
    return Fails("open") ? -1 : real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    KORVANE_REAL(int (*)(int, const char*, int, ...), "openat");
    if (IsTemporaryFileOpen(flags) && Lacking(EOPNOTSUPP)) {
        return -1;
    }
    return Fails("openat", -1, path) ? -1 : real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    KORVANE_REAL(int (*)(int, const char*, int, ...), "openat64");
    if (IsTemporaryFileOpen(flags) && Lacking(EOPNOTSUPP)) {
        return -1;
    }
    return Fails("openat", -1, path) ? -1 : real(dir, path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
    KORVANE_REAL(ssize_t(*)(int, void*, size_t), "read");
    PassGate(fd);
    return Fails("read") ? -1 : real(fd, buffer, size);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    KORVANE_REAL(ssize_t(*)(int, const void*, size_t), "write");
    if (!IsInUseLook() && state().armed) {
        state().written.insert(fd);
    }
    if (Fails("write")) {
        // Asked to fail with no errno, it takes nothing and says nothing, as
        // a device out of room may answer.
        return state().error == 0 ? 0 : -1;
    }
    return real(fd, buffer, size);
}

ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t size,
                        unsigned int flags) {
    KORVANE_REAL(ssize_t(*)(int, off64_t*, int, off64_t*, size_t, unsigned int), "copy_file_range");
    PassGate(in);
    if (Lacking(EXDEV)) {
        return -1; // as between two file systems: the copy reads and writes instead
    }
    if (!IsInUseLook() && state().armed) {
        state().written.insert(out);
    }
    return Fails("copy_file_range") ? -1 : real(in, inOffset, out, outOffset, size, flags);
}

int fsync(int fd) {
    KORVANE_REAL(int (*)(int), "fsync");
    return Fails("fsync", fd) ? -1 : real(fd);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    KORVANE_REAL(int (*)(int, const char*, int, const char*, int), "linkat");
    if (Lacking(EXDEV)) {
        return -1;
    }
    return Fails("linkat") ? -1 : real(fromDir, from, toDir, to, flags);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    KORVANE_REAL(int (*)(int, const char*, int, const char*), "renameat");
    return Fails("renameat") ? -1 : real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    KORVANE_REAL(int (*)(int, const char*, int, const char*, unsigned int), "renameat2");
    if (Lacking(EINVAL)) {
        return -1;
    }
    return Fails("renameat2") ? -1 : real(fromDir, from, toDir, to, flags);
}

int fchmod(int fd, mode_t mode) {
    KORVANE_REAL(int (*)(int, mode_t), "fchmod");
    return Fails("fchmod") ? -1 : real(fd, mode);
}

// openat2 has no wrapper in this C library: it is reached through syscall.
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& value : a) {
        value = va_arg(args, long);
    }
    va_end(args);
    KORVANE_REAL(long (*)(long, ...), "syscall");
    if (number == SYS_openat2 && (Lacking(ENOSYS) || Fails("openat2"))) {
        return -1;
    }
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int close(int fd) {
    KORVANE_REAL(int (*)(int), "close");
    if (IsInUseLook()) {
        return real(fd);
    }
    const bool fails = Fails("close", fd);
    const int saved = errno;
    state().written.erase(fd);
    const int result = real(fd);
    if (fails) {
        errno = saved;
        return -1;
    }
    return result;
}

} // extern "C"
