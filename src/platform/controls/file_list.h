#pragma once

#include "entry_rows_model.h"

#include <QListView>

class DriveFileSystem;
class KeptFolder;

// The ordinary files of one directory whose names match a pattern. The
// directory's entries come from a KeptFolder, its own or one shared with the
// directory list, so a new pattern only filters names already read.
class FileList : public QListView {
    Q_OBJECT
  public:
    explicit FileList(const DriveFileSystem& files, QWidget* parent = nullptr);

    // Shares the folder that the directory list keeps (the list's own is
    // dropped), and follows it when it is read again.
    void shareFolder(KeptFolder* folder);
    KeptFolder* folder() const { return folder_; }

    // Shows the present directory's files under a new pattern (see
    // FilePattern). Before the first pattern is written, the list shows
    // nothing. Never reads the folder, so it cannot fail: the list always
    // follows the pattern it is given.
    void setPattern(const QString& pattern);
    const QString& pattern() const { return pattern_; }

    // The selected file's name without its directory, or "".
    QString fileName() const;
    // Given a directory's path: moves the list there under its present
    // pattern. Raises PlatformError when it is no directory, and then
    // nothing changes.
    void setFileName(const QString& directory);
    // The listed directory in drive-letter form.
    const QString& path() const { return path_; }

    int count() const { return model_.rowCount(); }
    QStringList names() const { return model_.names(); }
    const EntryRowsModel& rows() const { return model_; }

  signals:
    // The user selected a file, by mouse or by keyboard.
    void clicked();
    // The files shown changed (a new directory, pattern, or the directory
    // read again).
    void listed();

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void showEntries(const std::shared_ptr<FolderEntries>& entries);
    void followFolder();

    const DriveFileSystem& files_;
    KeptFolder* folder_;
    EntryRowsModel model_;
    std::shared_ptr<FolderEntries> entries_;
    QString path_;
    QString pattern_;
    bool patternWritten_ = false;
};
