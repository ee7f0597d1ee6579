#pragma once

#include "host/file_descriptor.h"

#include <cstddef>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// The whole of a small file that the kernel writes (/proc, /sys), up to
// `limit` bytes, or "" where it cannot be read: a process that ended, a
// device that went, a file of another user's.
inline std::string KernelFileText(const std::string& path, std::size_t limit = 1 << 16) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!fd.valid()) {
        return text;
    }
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t got =
            RetryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
        if (got <= 0) {
            break;
        }
        text.append(buffer, std::size_t(got));
    }
    return text;
}
