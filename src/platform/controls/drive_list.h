#pragma once

#include <QComboBox>

class DriveFileSystem;

// The mapped drives, one per line: the letter and colon, then where the drive
// is mapped in brackets ("c: [/mnt/oldpc]"). While the list is dropped down,
// Alt with a letter closes it and goes to the window, so that the window's
// Alt+letter keys work as they do when it is closed.
//
// The window places the box at a width that fits a short line only; a longer
// one is cut with an ellipsis and shown whole in the box's tooltip, and the
// drop-down list widens to its longest line, as far as the screen allows.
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
    // The selected drive's line as the box draws it: whole, or cut to fit.
    QString shownText() const;

    void showPopup() override;
    void hidePopup() override;

  signals:
    // The user picked another drive.
    void changed();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // Selects the shown drive in the drop-down list too, open or not, and
    // tells a screen reader the box's text changed.
    void currentShown();
    // Where the line is drawn inside the box.
    QRect textField() const;

    int shownIndex_ = -1;
    QString announced_;
};
