#pragma once

#include <QAccessibleWidget>

class QComboBox;

// The drive list as a combo box whose name says what it is. Qt's own combo
// box interface names itself by its current text on Linux, where a buddy
// label is expected to say what the box is; the drive list has no label.
// The value is the selected drive; the one child is the drop-down list.
class AccessibleDriveList : public QAccessibleWidget {
  public:
    explicit AccessibleDriveList(QWidget* widget);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

  private:
    QComboBox* comboBox() const;
};
