/*
 * Helpers shared by the fuzz targets: a CPU-time guard, a property check, a scratch folder and
 * text conversion. The guard and the check both report on stderr before aborting.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

double ProcessCpuSeconds() {
    timespec now = {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

SlowInputGuard::SlowInputGuard() : start_(ProcessCpuSeconds()) {}

// Runs at the end of the guard's scope, also when an exception unwinds it. 1.25 s used prints
// "1250 ms" and aborts.
SlowInputGuard::~SlowInputGuard() {
    const double used = ProcessCpuSeconds() - start_;
    if (used > 1.0) {
        std::fprintf(stderr, "slow input: %.0f ms of CPU time\n", used * 1000);
        std::abort();
    }
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The process id keeps parallel fuzzers apart; removing first clears what an earlier process with
// the same id left.
std::filesystem::path FuzzFolder(const char* name) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("korvane-" + std::string(name) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

QString InputText(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}
