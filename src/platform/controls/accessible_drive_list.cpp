/*
 * Presents a combo box to assistive tools by reading the live widget on each query, so no state is
 * kept here that could fall out of step. The pop-up's view serves three purposes: its visibility
 * gives the expanded state, it is the one child, and it decides which way an action toggles.
 */
#include "accessible_drive_list.h"

#include <QAbstractItemView>
#include <QComboBox>

AccessibleDriveList::AccessibleDriveList(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::ComboBox) {}

QComboBox* AccessibleDriveList::comboBox() const {
    // The cast is unchecked, so the constructor must be given a QComboBox.
    return static_cast<QComboBox*>(widget());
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
    // Any index but 0 gives null.
    return index == 0 ? QAccessible::queryAccessibleInterface(comboBox()->view()) : nullptr;
}

int AccessibleDriveList::indexOfChild(const QAccessibleInterface* child) const {
    return child && child->object() == comboBox()->view() ? 0 : -1;
}

QStringList AccessibleDriveList::actionNames() const {
    return QStringList({showMenuAction(), pressAction()}) + QAccessibleWidget::actionNames();
}

void AccessibleDriveList::doAction(const QString& actionName) {
    if (actionName == showMenuAction() || actionName == pressAction()) {
        // Both actions toggle: an open list closes, a closed one opens.
        if (comboBox()->view()->isVisible()) {
            comboBox()->hidePopup();
        } else {
            comboBox()->showPopup();
        }
        return;
    }
    QAccessibleWidget::doAction(actionName);
}
