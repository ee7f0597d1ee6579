#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>

#include <filesystem>
#include <memory>

#include "map/drive_map.h"

// Keeps the drives current while the program runs: reads the map again when
// its folder changes and the mounts again when the mount table says they
// changed (poll on /proc/self/mountinfo), and tells of a map that differs
// from the last one it had. It keeps the run's letters (LetterBook) from one
// reading to the next, so a found disk keeps its letter while the program runs.
class DriveWatcher : public QObject {
    Q_OBJECT
  public:
    // `current` is the map as read at start-up, and `letters` what that
    // reading left in the book it was given.
    DriveWatcher(DriveMap current, LetterBook letters, std::filesystem::path mapFolder,
                 std::filesystem::path mountTable, QObject* parent = nullptr);
    ~DriveWatcher() override;

    // Reads the map and the mounts again now; emits changed() if the drives differ.
    void reread();

  signals:
    void changed(const DriveMap& map);

  private:
    void watchMapFolder();

    DriveMap current_;
    LetterBook letters_;
    std::filesystem::path mapFolder_;
    std::filesystem::path mountTable_;
    QFileSystemWatcher folderWatcher_;
    int mountTableFd_ = -1;
    std::unique_ptr<QSocketNotifier> mountNotifier_;
};
