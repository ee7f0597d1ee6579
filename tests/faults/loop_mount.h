#pragma once

#include <filesystem>
#include <string>

// Disk images mounted for real, for tests that need a file system of their
// own (one whose image they can copy). Root only. Every constructor throws
// std::runtime_error saying why when it cannot, and every destructor undoes
// what the constructor did, so a failed check leaves nothing mounted.

// An image file attached to a free loop device. The device is set to clear
// itself once its last user lets go, so it is freed even when the test dies.
class LoopDevice {
  public:
    explicit LoopDevice(const std::filesystem::path& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// A file system mounted on a folder.
class Mount {
  public:
    Mount(const std::string& source, const std::filesystem::path& folder, const char* type,
          const std::string& options);
    ~Mount();
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

  private:
    std::filesystem::path folder_;
};

// Gives this thread, and the processes it forks, a mount namespace of its own,
// so that what it mounts goes away with it however it ends and is never seen
// by the rest of the system. Returns false when that is not allowed here.
bool UsePrivateMounts();
