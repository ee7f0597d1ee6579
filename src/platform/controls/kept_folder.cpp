#include "kept_folder.h"

#include "drive_file_system.h"
#include "platform_error.h"

#include <QFile>

namespace {

// Long enough to gather the events of one copy, short enough to look
// immediate.
constexpr int kSettleMilliseconds = 50;

} // namespace

KeptFolder::KeptFolder(const DriveFileSystem& files, QObject* parent)
    : QObject(parent), files_(files) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMilliseconds);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_,
            qOverload<>(&QTimer::start));
    connect(&settle_, &QTimer::timeout, this, &KeptFolder::refresh);
}

void KeptFolder::keep(const ResolvedPath& folder, std::shared_ptr<FolderEntries> entries) {
    const QString shown = folder.drivePath();
    const bool again = entries_ && shown == path_;
    folder_ = folder;
    path_ = shown;
    entries_ = std::move(entries);
    if (!again) {
        const QStringList old = watcher_.directories();
        if (!old.isEmpty()) {
            watcher_.removePaths(old);
        }
        if (const auto host = files_.WatchPath(folder)) {
            // A watcher that cannot be set (no inotify left) leaves the
            // folder to be read on entry and after copies, as on an image.
            watcher_.addPath(QFile::decodeName(QByteArray::fromStdString(host->native())));
        }
        settle_.stop();
    }
    if (again) {
        emit refreshed();
    }
}

void KeptFolder::read(const ResolvedPath& folder) {
    keep(folder, files_.ReadFolder(folder));
}

std::shared_ptr<FolderEntries> KeptFolder::entriesOf(const ResolvedPath& folder) {
    if (!entries_ || folder.drivePath() != path_) {
        read(folder);
    }
    return entries_;
}

void KeptFolder::refresh() {
    if (!entries_) {
        return;
    }
    try {
        const ResolvedPath folder = files_.ResolveDirectory(path_);
        keep(folder, files_.ReadFolder(folder));
    } catch (const PlatformError&) {
        // Gone or unreadable: the lists keep what they show.
    }
}
