// The image-format reader over any bytes: it either places a volume that
// lies inside the image or refuses with a PlatformError, and never reads
// out of bounds (the sanitizers watch that).

#include "image_format.h"
#include "platform_error.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("fuzz-image", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size)) {
        std::abort();
    }
    try {
        const ImageLayout layout = ReadImageLayout(fd, QStringLiteral("fuzz.img"));
        if (layout.volumeBytes == 0 || layout.offset + layout.volumeBytes > size ||
            (layout.bits != 12 && layout.bits != 16 && layout.bits != 32)) {
            std::abort();
        }
    } catch (const PlatformError&) {
    }
    ::close(fd);
    return 0;
}
