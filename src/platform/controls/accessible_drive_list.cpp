/*
 * Answers a screen reader's questions about the drive list by asking the combo box afresh each
 * time, so no copy here can go stale. The selected line goes out both as the value and through the
 * text interface, each taken from currentText(). The drop-down view is the single child; its
 * visibility sets the expanded state and decides whether an action opens or closes the list.
 */
#include "accessible_drive_list.h"

#include <QAbstractItemView>
#include <QComboBox>

AccessibleDriveList::AccessibleDriveList(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::ComboBox) {}

QComboBox* AccessibleDriveList::comboBox() const {
    // Unchecked cast: this interface must be made for a QComboBox only.
    return static_cast<QComboBox*>(widget());
}

void* AccessibleDriveList::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface) {
        // The cast picks the text interface's own base; through void* the caller cannot adjust the
        // pointer itself.
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
}

QString AccessibleDriveList::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) {
        return comboBox()->currentText();
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleDriveList::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = comboBox()->view()->isVisible();
    state.hasPopup = true;
    return state;
}

int AccessibleDriveList::childCount() const {
    return 1;
}

QAccessibleInterface* AccessibleDriveList::child(int index) const {
    return index == 0 ? QAccessible::queryAccessibleInterface(comboBox()->view()) : nullptr;
}

int AccessibleDriveList::indexOfChild(const QAccessibleInterface* child) const {
    // Compared by the object behind the interface, so a null child or another widget's gives -1.
    return child && child->object() == comboBox()->view() ? 0 : -1;
}

QStringList AccessibleDriveList::actionNames() const {
    return QStringList({showMenuAction(), pressAction()}) + QAccessibleWidget::actionNames();
}

void AccessibleDriveList::doAction(const QString& actionName) {
    if (actionName == showMenuAction() || actionName == pressAction()) {
        if (comboBox()->view()->isVisible()) {
            comboBox()->hidePopup();
        } else {
            comboBox()->showPopup();
        }
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QString AccessibleDriveList::text(int startOffset, int endOffset) const {
    const QString line = comboBox()->currentText();
    // Clamped first, as it is the lower bound for the end: in "c: [/mnt]" (9 characters), 3 to 50
    // gives "[/mnt]" and 5 to 2 gives nothing.
    startOffset = qBound(0, startOffset, int(line.size()));
    // AT-SPI asks for "to the end" with -1.
    endOffset = endOffset < 0 ? int(line.size()) : qBound(startOffset, endOffset, int(line.size()));
    return line.mid(startOffset, endOffset - startOffset);
}

int AccessibleDriveList::characterCount() const {
    return int(comboBox()->currentText().size());
}

void AccessibleDriveList::selection(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = 0;
}

// Where each letter is drawn is the style's business; a reader that asks is
// given the box.
QRect AccessibleDriveList::characterRect(int offset) const {
    // An offset equal to the length is past the last character and gets an empty rectangle.
    return offset >= 0 && offset < characterCount() ? rect() : QRect();
}

int AccessibleDriveList::offsetAtPoint(const QPoint&) const {
    return -1;
}

QString AccessibleDriveList::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}
