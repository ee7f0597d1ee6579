/*
 * Paints the outline with the palette's colour and lets mouse events through.
 */
#include "rectangle_shape.h"

#include <QPainter>

RectangleShape::RectangleShape(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void RectangleShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // Drawn lines reach one pixel past the rectangle's size.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
