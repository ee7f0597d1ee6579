#include "beneath.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <vector>

namespace {

// As many links as Linux follows in one lookup.
constexpr int kMaxLinks = 40;

std::deque<std::string> Split(const std::string& relative) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::size_t end = slash == std::string::npos ? relative.size() : slash;
        if (end > start) {
            parts.push_back(relative.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

int Fail(int error) {
    errno = error;
    return -1;
}

// The walk itself. It keeps a descriptor for every folder from the root
// down, so ".." goes back to the folder it came from and never past the
// root, whatever is renamed meanwhile. With `locate`, it stops before the
// last component that is no link and hands back its folder and name.
int Walk(int rootFd, const std::string& relative, int flags, mode_t mode, std::string* locate) {
    std::vector<FileDescriptor> folders;
    folders.emplace_back(
        RetryOnInterrupt([&] { return ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
    if (!folders.back().valid()) {
        return -1;
    }
    std::deque<std::string> parts = Split(relative);
    const bool followLast = (flags & O_NOFOLLOW) == 0 || locate;
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        const bool last = parts.empty();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (folders.size() == 1) {
                return Fail(EXDEV);
            }
            folders.pop_back();
            continue;
        }
        const int here = folders.back().get();
        struct stat st;
        if (::fstatat(here, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (last && locate && errno == ENOENT) {
                *locate = part;
                return RetryOnInterrupt(
                    [&] { return ::openat(here, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
            }
            return -1;
        }
        if (S_ISLNK(st.st_mode) && (!last || followLast)) {
            if (++links > kMaxLinks) {
                return Fail(ELOOP);
            }
            std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            const ssize_t length = ::readlinkat(here, part.c_str(), target.data(), target.size());
            if (length < 0) {
                return -1;
            }
            if (std::size_t(length) >= target.size()) {
                return Fail(ENAMETOOLONG); // it grew since the stat: try no further
            }
            target.resize(std::size_t(length));
            if (target.empty() || target[0] == '/') {
                return Fail(EXDEV);
            }
            std::deque<std::string> inner = Split(target);
            parts.insert(parts.begin(), inner.begin(), inner.end());
            continue;
        }
        if (last) {
            if (locate) {
                *locate = part;
                return RetryOnInterrupt(
                    [&] { return ::openat(here, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
            }
            // Checked above to be no link; should it have become one since,
            // O_NOFOLLOW refuses it rather than following it out.
            return RetryOnInterrupt(
                [&] { return ::openat(here, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
        }
        if (!S_ISDIR(st.st_mode)) {
            return Fail(ENOTDIR);
        }
        folders.emplace_back(RetryOnInterrupt([&] {
            return ::openat(here, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!folders.back().valid()) {
            return -1;
        }
    }
    // The path named the root, or came back to it.
    if (locate) {
        return Fail(EISDIR);
    }
    return RetryOnInterrupt([&] {
        return ::openat(folders.back().get(), ".", (flags & ~O_NOFOLLOW) | O_CLOEXEC, mode);
    });
}

} // namespace

int OpenBeneath(int rootFd, const std::string& relative, int flags, mode_t mode) {
    struct open_how how = {};
    how.flags = std::uint64_t(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const char* path = relative.empty() ? "." : relative.c_str();
    const long fd =
        RetryOnInterrupt([&] { return ::syscall(SYS_openat2, rootFd, path, &how, sizeof how); });
    if (fd >= 0 || errno != ENOSYS) {
        return int(fd);
    }
    return OpenBeneathByWalk(rootFd, relative, flags, mode);
}

int OpenBeneathByWalk(int rootFd, const std::string& relative, int flags, mode_t mode) {
    return Walk(rootFd, relative, flags, mode, nullptr);
}

Located LocateBeneath(int rootFd, const std::string& relative) {
    Located located;
    located.folder.reset(Walk(rootFd, relative, 0, 0, &located.name));
    return located;
}
