#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

// The events the kernel reports for a folder and the files in it, from the
// moment this is made.
class FolderEvents {
  public:
    FolderEvents(const std::filesystem::path& folder, std::uint32_t mask)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) {
            watch_ = ::inotify_add_watch(fd_, folder.c_str(), mask);
        }
    }
    ~FolderEvents() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    bool valid() const { return fd_ >= 0 && watch_ >= 0; }

  protected:
    // Hands each event that came since the last call to `visit`.
    template <typename Visit> void take(Visit visit) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) {
                return;
            }
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                visit(*event);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
    int watch_ = -1;
};

// Counts the times a folder's entries are read, as the kernel sees them:
// each read of a directory (an open, then getdents until the end) raises
// one access event, however many getdents calls it takes, since equal events
// in a row are merged; opens to stat or resolve raise none.
class FolderReads : public FolderEvents {
  public:
    explicit FolderReads(const std::filesystem::path& folder)
        : FolderEvents(folder, IN_ACCESS | IN_OPEN) {}

    // The reads since the last call. An open comes between two reads, so the
    // access events of two reads are never merged into one.
    int take() {
        int reads = 0;
        FolderEvents::take([&](const inotify_event& event) {
            if ((event.mask & IN_ACCESS) && event.len == 0) {
                ++reads;
            }
        });
        return reads;
    }
};

// The names of the files in a folder that are opened, as the kernel reports
// them; an open only as a path (O_PATH), to look at what a name is, is none.
class FileOpens : public FolderEvents {
  public:
    explicit FileOpens(const std::filesystem::path& folder) : FolderEvents(folder, IN_OPEN) {}

    // The names opened since the last call.
    QStringList take() {
        QStringList names;
        FolderEvents::take([&](const inotify_event& event) {
            if (event.len > 0) {
                names << QString::fromUtf8(event.name);
            }
        });
        return names;
    }
};
