/*
 * Paints a held image unscaled and puts it into words for assistive tools. setPicture stores the
 * image and name, then asks for a repaint and announces the changed description; painting and
 * description() both read that stored state and check for a null image first.
 */
#include "picture_box.h"

#include "accessible_controls.h"

#include <QAccessible>
#include <QPainter>

namespace {

QString ColoursOf(const QImage& picture) {
    // The colour table is checked first, so an indexed picture is told by its table's size even if
    // its colours are all grey.
    if (picture.colorCount() > 0) {
        return QStringLiteral("%1 colours").arg(picture.colorCount());
    }
    if (picture.isGrayscale()) {
        return QStringLiteral("shades of grey");
    }
    return QStringLiteral("true colour");
}

} // namespace

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    InstallAccessibleControls();
    setFocusPolicy(Qt::StrongFocus);
}

void PictureBox::setPicture(const QImage& picture, const QString& name) {
    picture_ = picture;
    // A name given with a null picture is dropped, so no name is kept without its picture.
    name_ = picture.isNull() ? QString() : name;
    update();
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

QString PictureBox::description() const {
    if (picture_.isNull()) {
        return QStringLiteral("empty");
    }
    QString shown = QStringLiteral("%1 x %2 pixels, %3")
                        .arg(QString::number(picture_.width()), QString::number(picture_.height()),
                             ColoursOf(picture_));
    return name_.isEmpty() ? shown : name_ + QStringLiteral(", ") + shown;
}

void PictureBox::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), picture_);
}
