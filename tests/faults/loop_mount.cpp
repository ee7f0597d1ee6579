#include "loop_mount.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Kernels before 5.8 have no LOOP_CONFIGURE: the file first, then the flags.
bool ConfigureInTwoSteps(int device, int backing) {
    if (::ioctl(device, LOOP_SET_FD, backing) != 0) {
        return false;
    }
    loop_info64 info = {};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(device, LOOP_SET_STATUS64, &info) != 0) {
        const int error = errno;
        ::ioctl(device, LOOP_CLR_FD, 0);
        errno = error;
        return false;
    }
    return true;
}

} // namespace

LoopDevice::LoopDevice(const fs::path& image) {
    const Descriptor backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (backing.get() < 0) {
        Fail("cannot open " + image.string(), errno);
    }
    const Descriptor control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0) {
        Fail("no loop devices (/dev/loop-control)", errno);
    }
    // Another process may take the free device first: then ask again.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            Fail("no free loop device", errno);
        }
        std::string path = "/dev/loop" + std::to_string(number);
        Descriptor device(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (device.get() < 0) {
            Fail("cannot open " + path, errno);
        }
        loop_config config = {};
        config.fd = backing.get();
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        bool attached = ::ioctl(device.get(), LOOP_CONFIGURE, &config) == 0;
        if (!attached && (errno == EINVAL || errno == ENOTTY)) {
            attached = ConfigureInTwoSteps(device.get(), backing.get());
        }
        if (attached) {
            fd_ = device.release();
            path_ = std::move(path);
            return;
        }
        if (errno != EBUSY) {
            Fail("cannot attach " + image.string() + " to " + path, errno);
        }
    }
    Fail("no free loop device", EBUSY);
}

LoopDevice::~LoopDevice() {
    // Unmounted by now, this descriptor is the last user, and closing it
    // clears the device; LOOP_CLR_FD says so in case something else holds it.
    ::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
}

Mount::Mount(const std::string& source, const fs::path& folder, const char* type,
             const std::string& options)
    : folder_(folder) {
    if (::mount(source.c_str(), folder.c_str(), type, 0, options.c_str()) != 0) {
        Fail(std::string("cannot mount ") + type + " on " + folder.string(), errno);
    }
}

Mount::~Mount() {
    // A file just closed by a killed process can hold the mount a moment
    // longer; in the end it is detached lazily and goes once it is let go.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::umount2(folder_.c_str(), 0) == 0 || errno != EBUSY) {
            return;
        }
        ::usleep(20000);
    }
    ::umount2(folder_.c_str(), MNT_DETACH);
}

bool UsePrivateMounts() {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
