#pragma once

#include "directory_model.h"

#include <QListView>

class DriveFileSystem;
class KeptFolder;

// The open directory's path from the root down, each level indented further,
// then the open directory's subdirectories. Double-click or Enter asks to
// open the entry under the cursor. The open directory is read into a
// KeptFolder, which the file list may share.
class DirectoryList : public QListView {
    Q_OBJECT
  public:
    explicit DirectoryList(const DriveFileSystem& files, QWidget* parent = nullptr);

    // The open directory in drive-letter form ("c:\", "c:\windows").
    const QString& path() const { return path_; }
    // Opens a directory given in drive-letter form; a drive list's line
    // ("c: [...]") opens that drive's current directory. Opening the open
    // directory reads it again. Raises PlatformError when it is no directory
    // or cannot be read; then nothing changes, and the cursor goes back to
    // the open directory.
    void setPath(const QString& text);

    KeptFolder* folder() const { return folder_; }

    int count() const { return model_.rowCount(); }
    QString text(int row) const;
    int currentRow() const { return currentIndex().row(); }
    void setCurrentRow(int row) { setCurrentIndex(model_.index(row)); }

  signals:
    // The open directory changed, by the user or by setPath.
    void changed();
    // The user asked to open the entry at `path` (double-click or Enter);
    // the window opens it with setPath, under its error handling.
    void openRequested(const QString& path);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    void openRow(const QModelIndex& index);
    void showFolder(const QStringList& components);

    const DriveFileSystem& files_;
    KeptFolder* folder_;
    DirectoryModel model_;
    QString path_;
    QStringList components_;
};
