/*
 * Paints an open and a closed folder picture in code, each as an icon holding a 16 and a 32 pixel
 * version. Both public functions go through one helper, which runs the same drawing once per size,
 * so a change to the shape reaches both sizes.
 */
#include "folder_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// A folder in the old desktop's colours, drawn on a 16 x 16 grid and scaled.
QPixmap Folder(int size, bool open) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Coordinates below are grid units: at size 32 the factor is 2, so the corner (14, 13) lands
    // at (28, 26).
    painter.scale(size / 16.0, size / 16.0);
    const QColor outline(0x80, 0x80, 0x00);
    const QColor face(0xFF, 0xFF, 0x00);
    const QColor shade(0xC0, 0xC0, 0x00);
    // Width 0 makes a cosmetic pen, which stays one pixel wide whatever the scale.
    painter.setPen(QPen(outline, 0));

    // The back, with its tab.
    QPainterPath back;
    back.moveTo(1, 3);
    back.lineTo(6, 3);
    back.lineTo(7, 4);
    back.lineTo(14, 4);
    back.lineTo(14, 13);
    back.lineTo(1, 13);
    back.closeSubpath();
    painter.setBrush(open ? shade : face);
    painter.drawPath(back);
    if (open) {
        // The front, tipped forward.
        QPainterPath front;
        front.moveTo(3, 7);
        front.lineTo(15, 7);
        front.lineTo(13, 13);
        front.lineTo(1, 13);
        front.closeSubpath();
        painter.setBrush(face);
        painter.drawPath(front);
    } else {
        painter.drawLine(QPointF(1, 5), QPointF(14, 5));
    }
    return pixmap;
}

QIcon FolderIcon(bool open) {
    QIcon icon;
    for (int size : {16, 32}) {
        icon.addPixmap(Folder(size, open));
    }
    return icon;
}

} // namespace

QIcon OpenFolderIcon() {
    return FolderIcon(true);
}

QIcon ClosedFolderIcon() {
    return FolderIcon(false);
}
