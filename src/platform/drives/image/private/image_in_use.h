#pragma once

#include <QString>

// Why another program may be writing the image open on `fd`, or "" when
// nothing says so: a lock that another process holds on it (QEMU and most
// emulators take fcntl locks, others flock), a loop device over it, or a
// mount whose source it is (a FUSE mount of the image).
[[nodiscard]] QString ImageInUse(int fd, const QString& shownImage);

// Takes Korvane's own lock on the whole image for as long as `fd` stays
// open, so that an emulator started meanwhile sees the image in use.
// Returns false when another process holds a lock that conflicts.
[[nodiscard]] bool LockImage(int fd);
