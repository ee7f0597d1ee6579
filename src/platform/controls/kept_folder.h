#pragma once

#include "drive.h"
#include "names/folder_entries.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <memory>

class DriveFileSystem;

// The open folder's entries, read once and shared by the directory and file
// lists: a new pattern filters them without reading the folder again. The
// folder is read again when it is entered again, when a copy lands in it, and
// when a watcher sees it change; on a drive that cannot be watched, only the
// first two.
class KeptFolder : public QObject {
    Q_OBJECT
  public:
    explicit KeptFolder(const DriveFileSystem& files, QObject* parent = nullptr);

    // Reads the folder afresh and keeps it. Raises PlatformError, and then
    // what was kept stays. Reading the kept folder again signals refreshed().
    void read(const ResolvedPath& folder);
    // The kept entries when `folder` is the kept one, else it is read.
    std::shared_ptr<FolderEntries> entriesOf(const ResolvedPath& folder);

    // Reads the kept folder again, after a change. When it cannot be read (it
    // was removed) the lists keep what they show: the error is reported at
    // the user's next action that reads it.
    void refresh();

    const QString& path() const { return path_; }
    const std::shared_ptr<FolderEntries>& entries() const { return entries_; }
    bool watched() const { return !watcher_.directories().isEmpty(); }

  signals:
    // The kept folder was read again in place.
    void refreshed();

  private:
    void keep(const ResolvedPath& folder, std::shared_ptr<FolderEntries> entries);

    const DriveFileSystem& files_;
    ResolvedPath folder_;
    QString path_;
    std::shared_ptr<FolderEntries> entries_;
    QFileSystemWatcher watcher_;
    // A burst of changes (a copy, an unpacked archive) is read once.
    QTimer settle_;
};
