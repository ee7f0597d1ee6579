/*
 * Answers accessibility queries from the picture box itself, with the same description for the
 * general text and for the image interface.
 */
#include "accessible_picture_box.h"

#include "picture_box.h"

AccessiblePictureBox::AccessiblePictureBox(QWidget* widget)
    : QAccessibleWidget(widget, QAccessible::Graphic) {}

const PictureBox* AccessiblePictureBox::box() const {
    return static_cast<const PictureBox*>(widget());
}

QString AccessiblePictureBox::text(QAccessible::Text t) const {
    if (t == QAccessible::Description) {
        return box()->description();
    }
    return QAccessibleWidget::text(t);
}

void* AccessiblePictureBox::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ImageInterface) {
        // The cast comes before the conversion to void*, because the image base lies at a
        // different address from the object's start.
        return static_cast<QAccessibleImageInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QString AccessiblePictureBox::imageDescription() const {
    return box()->description();
}

QSize AccessiblePictureBox::imageSize() const {
    // The picture's own size, which may differ from the box's.
    return box()->picture().size();
}

QPoint AccessiblePictureBox::imagePosition() const {
    return rect().topLeft();
}
