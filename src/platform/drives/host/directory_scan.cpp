/*
 * Lists a folder through a second descriptor, which the directory stream takes over, so closing
 * the stream leaves the caller's open.
 */
#include "host/directory_scan.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

int ScanDirectory(int folderFd, const std::function<void(std::string_view, unsigned char)>& visit) {
    // A descriptor of its own, read from the start, whatever `folderFd` is.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    DIR* handle = ::fdopendir(fd);
    if (!handle) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, and
        // `visit` may have changed it.
        errno = 0;
        const dirent* d = ::readdir(handle);
        if (!d) {
            break;
        }
        if (d->d_name[0] == '.' &&
            (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0))) {
            continue;
        }
        visit(std::string_view(d->d_name), d->d_type);
    }
    const int error = errno;
    ::closedir(handle);
    return error;
}
