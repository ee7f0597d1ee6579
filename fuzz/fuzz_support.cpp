#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

SlowInputGuard::~SlowInputGuard() {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    if (elapsed > std::chrono::milliseconds(50)) {
        std::fprintf(stderr, "slow input: %lld ms\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        std::abort();
    }
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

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
