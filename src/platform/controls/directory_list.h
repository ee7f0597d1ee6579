#pragma once

#include <QListWidget>

class DriveFileSystem;

// The open directory's path from the root down, each level indented further,
// then the open directory's subdirectories. Double-click or Enter asks to
// open the entry under the cursor.
class DirectoryList : public QListWidget {
    Q_OBJECT
  public:
    explicit DirectoryList(const DriveFileSystem& files, QWidget* parent = nullptr);

    // The open directory in drive-letter form ("c:\", "c:\windows").
    const QString& path() const { return path_; }
    // Opens a directory given in drive-letter form; a drive list's line
    // ("c: [...]") opens that drive's current directory. Raises PlatformError
    // when it is no directory, and then nothing changes.
    void setPath(const QString& text);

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
    void openItem(const QListWidgetItem* item);

    const DriveFileSystem& files_;
    QString path_;
};
