#pragma once

#include <QAccessibleWidget>

class QComboBox;

// The drive list as a combo box whose name says what it is. Qt's own combo
// box interface names itself by its current text on Linux, where a buddy
// label is expected to say what the box is; the drive list has no label.
// The value is the selected drive; the one child is the drop-down list.
//
// Over AT-SPI a value text reaches no one: the bridge there carries a combo
// box's entry only as its name. So the selected drive is also the box's
// read-only text, which a screen reader reads as what the box holds, and the
// drop-down list keeps that drive selected (see DriveList).
class AccessibleDriveList : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit AccessibleDriveList(QWidget* widget);

    void* interface_cast(QAccessible::InterfaceType t) override;

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // The selected drive's line as text that is never edited nor selected.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    int selectionCount() const override { return 0; }
    void selection(int, int* startOffset, int* endOffset) const override;
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* startOffset, int* endOffset) const override;

  private:
    QComboBox* comboBox() const;
};
