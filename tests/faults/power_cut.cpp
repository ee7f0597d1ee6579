#include "power_cut.h"

#include "loop_mount.h"

#include <QFile>

#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The marker's new time joins the running transaction, which holds whatever
// the stopped copy has changed, and the marker's fsync returns once that
// transaction is on the disk. In ordered mode a commit first writes the data
// of blocks that are allocated already; bytes that delayed allocation holds
// in memory have no blocks yet and stay there, as they would at a power cut.
void CommitJournal(const fs::path& marker) {
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CLOEXEC);
    const bool committed = fd >= 0 && ::futimens(fd, nullptr) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!committed) {
        throw std::runtime_error("cannot commit the journal through " + marker.string());
    }
}

// The image file is read, never the loop device: the device's page cache
// holds the file system's metadata buffers, changed ones too that are not
// written yet, and a power cut loses those. What the loop driver has written
// is in the image file, and its page cache is the file's content.
//
// Nothing writes while the copying process is stopped and no commit is due,
// but the kernel may still write back on its own (dirty limits, another
// process's sync). So the image is read until two readings agree: each block
// then had one content from the moment the first reading took it to the
// moment the second did, a span that holds the moment between the two
// readings, and the copy is the disk as it was then, not a mix of two moments.

namespace {

QByteArray ReadAll(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        throw std::runtime_error("cannot read " + path.string());
    }
    QByteArray bytes = file.readAll();
    if (bytes.size() != file.size()) {
        throw std::runtime_error("short read of " + path.string());
    }
    return bytes;
}

} // namespace

void SnapshotImage(const fs::path& image, const fs::path& snapshot) {
    QByteArray reading = ReadAll(image);
    for (int attempt = 0;; ++attempt) {
        QByteArray again = ReadAll(image);
        if (again == reading) {
            break;
        }
        if (attempt == 20) {
            throw std::runtime_error("the image kept changing while it was copied");
        }
        reading = std::move(again);
    }
    QFile out(QString::fromStdString(snapshot.string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reading) != reading.size() || !out.flush()) {
        throw std::runtime_error("cannot write " + snapshot.string());
    }
}

Recovered RecoverFile(const fs::path& snapshot, const fs::path& mountPoint,
                      const fs::path& relative) {
    const LoopDevice device(snapshot);
    std::optional<Mount> mount;
    try {
        mount.emplace(device.path(), mountPoint, "ext4", "");
    } catch (const std::exception& error) {
        return {QStringLiteral("the file system does not mount (%1)").arg(error.what()), {}};
    }
    QFile file(QString::fromStdString((mountPoint / relative).string()));
    if (!file.exists()) {
        return {QStringLiteral("the file is missing"), {}};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return {QStringLiteral("the file cannot be read"), {}};
    }
    return {{}, file.readAll()};
}
