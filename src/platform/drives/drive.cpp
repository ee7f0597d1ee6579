#include "drive.h"

#include "names/host_name.h"
#include "platform_error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

enum class CopiedLength { Whole, Shorter, Longer };

bool Advanced(CopyWatch* watch, off_t done) {
    if (watch && !watch->advanced(done)) {
        errno = ECANCELED;
        return false;
    }
    return true;
}

// Copies the first `size` bytes of `from` to `to`, through the kernel where
// the pair of files allows it, else by reading and writing. Tells whether
// the source held exactly that many; none where a call failed (errno says
// why). A watch that is cancelled stops it between chunks, with ECANCELED.
std::optional<CopiedLength> CopyPrefix(int from, int to, off_t size, CopyWatch* watch) {
    if (::lseek(from, 0, SEEK_SET) < 0) {
        return std::nullopt;
    }
    if (watch && !watch->started(size)) {
        errno = ECANCELED;
        return std::nullopt;
    }
    bool kernelCopy = true;
    char buffer[1 << 16];
    // A watched copy goes in chunks small enough that a slow disk still
    // shows progress and a cancel is heard within a moment.
    const off_t chunk = watch ? off_t(1) << 20 : off_t(1) << 30;
    for (off_t done = 0; done < size;) {
        const off_t left = size - done;
        if (kernelCopy) {
            const ssize_t n = RetryOnInterrupt([&] {
                return ::copy_file_range(from, nullptr, to, nullptr,
                                         std::size_t(std::min<off_t>(left, chunk)), 0);
            });
            if (n > 0) {
                done += n;
                if (!Advanced(watch, done)) {
                    return std::nullopt;
                }
                continue;
            }
            if (n == 0) {
                return CopiedLength::Shorter;
            }
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EPERM) {
                kernelCopy = false; // this pair of files cannot: read and write instead
                continue;
            }
            return std::nullopt;
        }
        const ssize_t got = RetryOnInterrupt([&] {
            return ::read(from, buffer, std::size_t(std::min<off_t>(left, sizeof buffer)));
        });
        if (got <= 0) {
            return got == 0 ? std::optional(CopiedLength::Shorter) : std::nullopt;
        }
        for (ssize_t put = 0; put < got;) {
            const ssize_t n =
                RetryOnInterrupt([&] { return ::write(to, buffer + put, got - put); });
            if (n <= 0) {
                // A write that takes nothing sets no errno; a disk that
                // takes no more bytes is full.
                if (n == 0) {
                    errno = ENOSPC;
                }
                return std::nullopt;
            }
            put += n;
        }
        done += got;
        if (!Advanced(watch, done)) {
            return std::nullopt;
        }
    }
    // A byte past the length means another program is still writing it.
    char more;
    const ssize_t got = RetryOnInterrupt([&] { return ::read(from, &more, 1); });
    if (got < 0) {
        return std::nullopt;
    }
    return got == 0 ? CopiedLength::Whole : CopiedLength::Longer;
}

} // namespace

void CopyOpenedFile(const OpenedFile& from, int to, const QString& shownSource,
                    const QString& shownDestination) {
    const std::optional<CopiedLength> copied =
        CopyPrefix(from.fd.get(), to, from.stat.st_size, from.watch);
    if (!copied && errno == ECANCELED) {
        throw CopyCancelled(shownDestination);
    }
    if (!copied) {
        const int error = errno;
        throw SystemError(error,
                          QStringLiteral("Cannot copy %1 to").arg(PathForMessage(shownSource)),
                          shownDestination);
    }
    if (*copied != CopiedLength::Whole) {
        throw PlatformError(
            EBUSY, QStringLiteral("Cannot copy %1 to %2: another program made it %3 while Korvane "
                                  "was copying it (it held %4 bytes when it was opened), so "
                                  "nothing was replaced. Copy it again once that program is done "
                                  "with it.")
                       .arg(PathForMessage(shownSource), PathForMessage(shownDestination),
                            *copied == CopiedLength::Longer ? QStringLiteral("longer")
                                                            : QStringLiteral("shorter"),
                            QString::number(from.stat.st_size)));
    }
    // A cancel that came with the last chunk still stops the copy here; after
    // this the destination is replaced whatever is pressed.
    if (from.watch && !from.watch->replacing()) {
        throw CopyCancelled(shownDestination);
    }
}

PlatformError CopyCancelled(const QString& shownDestination) {
    return PlatformError(ECANCELED, QStringLiteral("The copy to %1 was cancelled; it is as it was.")
                                        .arg(PathForMessage(shownDestination)));
}

QString ResolvedPath::drivePath() const {
    return QString(QChar(letter)) + QStringLiteral(":\\") + components.join(u'\\');
}

ResolvedPath ResolvedPath::parent() const {
    ResolvedPath up = *this;
    if (!up.components.isEmpty()) {
        up.components.removeLast();
        // Of three components with two existing, the parent keeps two, both existing; with all
        // three existing, the count drops from three to two. The drive's own names are cut the
        // same way, and an empty list of them stays empty.
        up.existing = std::min(up.existing, up.components.size());
        up.driveNames.resize(std::min(up.driveNames.size(), std::size_t(up.components.size())));
    }
    return up;
}

std::string ResolvedPath::relative() const {
    std::string joined;
    for (const QString& component : components) {
        if (!joined.empty()) {
            joined += '/';
        }
        // Each component is turned into host bytes by itself, before the joining. The root has
        // none and gives an empty string.
        joined += HostNameFromText(component);
    }
    return joined;
}
