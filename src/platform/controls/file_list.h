#pragma once

#include <QListView>
#include <QStringListModel>

class DriveFileSystem;

// The ordinary files of one directory whose names match a pattern.
class FileList : public QListView {
    Q_OBJECT
  public:
    explicit FileList(const DriveFileSystem& files, QWidget* parent = nullptr);

    // Lists the present directory again under a new pattern (see FilePattern).
    // Before the first pattern is written, the list shows nothing.
    void setPattern(const QString& pattern);
    const QString& pattern() const { return pattern_; }

    // The selected file's name without its directory, or "".
    QString fileName() const;
    // Given a directory's path: moves the list there under its present
    // pattern. Raises PlatformError when it is no directory.
    void setFileName(const QString& directory);
    // The listed directory in drive-letter form.
    const QString& path() const { return path_; }

    QStringList names() const { return model_.stringList(); }

  signals:
    // The user selected a file, by mouse or by keyboard.
    void clicked();

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void list(const QString& directory, const QString& pattern);

    const DriveFileSystem& files_;
    QStringListModel model_;
    QString path_;
    QString pattern_;
    bool patternWritten_ = false;
};
