#pragma once

#include <QComboBox>

class DriveFileSystem;

// The mapped drives, one per line: the letter and colon, then where the drive
// is mapped in brackets ("c: [/mnt/oldpc]"). While the list is dropped down,
// Alt with a letter closes it and goes to the window, so that the window's
// Alt+letter keys work as they do when it is closed.
class DriveList : public QComboBox {
    Q_OBJECT
  public:
    explicit DriveList(const DriveFileSystem& files, QWidget* parent = nullptr);

    // The selected drive's line.
    QString drive() const { return currentText(); }
    // Selects the drive that a text starts with ("c:", "c:\windows", a line
    // of this list); raises no notice.
    void setDrive(const QString& text);
    // Lists the drives anew (the map or the mounts changed), keeping the
    // selected drive, also when it is gone; raises no notice.
    void refresh(const DriveFileSystem& files);
    QStringList items() const;

  signals:
    // The user picked another drive.
    void changed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int shownIndex_ = -1;
};
