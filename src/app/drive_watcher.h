#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>

#include <filesystem>
#include <memory>

class DriveFileSystem;

// Keeps the drives current while the program runs: reads the map again when
// its folder changes and the mounts again when the mount table says they
// changed (poll on /proc/self/mountinfo), and hands a changed map to the
// file system.
class DriveWatcher : public QObject {
    Q_OBJECT
  public:
    DriveWatcher(DriveFileSystem& files, std::filesystem::path mapFolder,
                 std::filesystem::path mountTable, QObject* parent = nullptr);
    ~DriveWatcher() override;

    // Reads the map and the mounts again now; emits changed() if the drives differ.
    void reread();

  signals:
    void changed();

  private:
    void watchMapFolder();

    DriveFileSystem& files_;
    std::filesystem::path mapFolder_;
    std::filesystem::path mountTable_;
    QFileSystemWatcher folderWatcher_;
    int mountTableFd_ = -1;
    std::unique_ptr<QSocketNotifier> mountNotifier_;
};
