/*
 * Turns a change in the map folder or its parent, or an exceptional condition on the mount table,
 * into a call of reread(), which emits changed() only for a map unlike the last. The letter book
 * passes through every reading, so each one starts from the letters that the one before left.
 */
#include "map/drive_watcher.h"

#include <fcntl.h>
#include <unistd.h>

DriveWatcher::DriveWatcher(DriveMap current, LetterBook letters, std::filesystem::path mapFolder,
                           std::filesystem::path mountTable, QObject* parent)
    : QObject(parent), current_(std::move(current)), letters_(std::move(letters)),
      mapFolder_(std::move(mapFolder)), mountTable_(std::move(mountTable)) {
    watchMapFolder();
    connect(&folderWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] { reread(); });
    // The kernel marks the mount table exceptional whenever a mount comes or goes.
    mountTableFd_ = ::open(mountTable_.c_str(), O_RDONLY | O_CLOEXEC);
    if (mountTableFd_ >= 0) {
        mountNotifier_ =
            std::make_unique<QSocketNotifier>(mountTableFd_, QSocketNotifier::Exception);
        connect(mountNotifier_.get(), &QSocketNotifier::activated, this, [this] {
            // Reading it to the end acknowledges the change.
            char buffer[4096];
            ::lseek(mountTableFd_, 0, SEEK_SET);
            while (::read(mountTableFd_, buffer, sizeof buffer) > 0) {
            }
            reread();
        });
    }
}

DriveWatcher::~DriveWatcher() {
    // The notifier must go before its descriptor is closed, or the event loop could still be
    // watching a closed number.
    mountNotifier_.reset();
    if (mountTableFd_ >= 0) {
        ::close(mountTableFd_);
    }
}

void DriveWatcher::watchMapFolder() {
    // The folder itself, and its parent so that a map made later is seen.
    QStringList paths;
    for (const std::filesystem::path& path : {mapFolder_, mapFolder_.parent_path()}) {
        const QString text = QString::fromStdString(path.string());
        if (!folderWatcher_.directories().contains(text) && std::filesystem::exists(path)) {
            paths << text;
        }
    }
    if (!paths.isEmpty()) {
        folderWatcher_.addPaths(paths);
    }
}

void DriveWatcher::reread() {
    // Renewed at each reading because QFileSystemWatcher drops a folder that is removed, and done
    // before the read so that a change in between still raises a signal.
    watchMapFolder();
    DriveMap map = DriveMap::Read(mapFolder_, mountTable_, letters_);
    if (map == current_) {
        return;
    }
    // Stored before the signal, so that a slot calling reread() compares with the new map.
    current_ = std::move(map);
    emit changed(current_);
}
