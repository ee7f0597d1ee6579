/*
 * Draws a button from style primitives in layers, bevel first, then wrapped caption, then focus
 * frame, and adds Enter to the keys that click it. Mouse handling and the shortcut stay with
 * QAbstractButton.
 */
#include "command_button.h"

#include <QKeyEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

CommandButton::CommandButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption); // QAbstractButton grabs the Alt+letter shortcut of the "&"
    setFocusPolicy(Qt::StrongFocus);
    // Repaints the button when the pointer enters or leaves, so that the style can show the hover
    // state initFrom picks up.
    setAttribute(Qt::WA_Hover);
}

QSize CommandButton::sizeHint() const {
    return {89, 65};
}

void CommandButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    if (isDown()) {
        option.state |= QStyle::State_Sunken;
    } else {
        option.state |= QStyle::State_Raised;
    }
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    // At the hinted 89 by 65 the caption gets 81 by 61 to wrap in.
    const QRect textArea = rect().adjusted(4, 2, -4, -2);
    int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    if (!style()->styleHint(QStyle::SH_UnderlineShortcut, &option, this)) {
        // The "&" is still removed from the caption; only the underline is left out.
        flags |= Qt::TextHideMnemonic;
    }
    painter.drawItemText(textArea, flags, palette(), isEnabled(), text(), QPalette::ButtonText);

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void CommandButton::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad carries KeypadModifier, so it has to be allowed beside no modifier
    // at all.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
    }
    QAbstractButton::keyPressEvent(event);
}
