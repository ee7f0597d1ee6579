#pragma once

#include <QByteArray>

#include <unistd.h>

// What a descriptor gives from where it stands to its end: a file, or a
// pipe until its writers close it.
inline QByteArray BytesToEnd(int fd) {
    QByteArray bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, got);
    }
    return bytes;
}
