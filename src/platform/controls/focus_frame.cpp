/*
 * Moves one frame to whichever listed control gains the focus and paints it as a hollow ring. The
 * application's focusChanged signal drives it, so the controls need no handlers of their own.
 */
#include "focus_frame.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

FocusFrame::FocusFrame(const QList<QWidget*>& controls, QWidget* parent) : QFocusFrame(parent) {
    for (QWidget* control : controls) {
        controls_ << control;
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        setWidget(now && controls_.contains(now) ? now : nullptr);
    });
}

void FocusFrame::paintEvent(QPaintEvent*) {
    // The frame lies around its control by the style's focus frame margins.
    const int h = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this);
    const int v = style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, this);
    QPainter painter(this);
    // Cutting out the inner rectangle leaves only the margins to fill, so the control is not
    // painted over.
    const QRegion ring = QRegion(rect()) - QRegion(rect().adjusted(h, v, -h, -v));
    for (const QRect& part : ring) {
        painter.fillRect(part, palette().color(QPalette::Highlight));
    }
}
