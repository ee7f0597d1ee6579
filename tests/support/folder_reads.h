#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

// Counts the times a folder's entries are read, as the kernel sees them:
// each read of a directory (an open, then getdents until the end) raises
// one access event, however many getdents calls it takes, since equal events
// in a row are merged; opens to stat or resolve raise none.
class FolderReads {
  public:
    explicit FolderReads(const std::filesystem::path& folder)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_ACCESS | IN_OPEN);
        }
    }
    ~FolderReads() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderReads(const FolderReads&) = delete;
    FolderReads& operator=(const FolderReads&) = delete;

    bool valid() const { return fd_ >= 0 && watch_ >= 0; }

    // The reads since the last call. An open comes between two reads, so the
    // access events of two reads are never merged into one.
    int take() {
        int reads = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                return reads;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_ACCESS) && event->len == 0) {
                    ++reads;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
    int watch_ = -1;
};
