#pragma once

#include <QAbstractButton>

// A push button whose caption wraps and stays centred. An "&" in the caption
// underlines the next letter, and Alt with that letter clicks the button from
// anywhere in its window. Space clicks it, and so does Enter, but only while
// the button has the focus: it is never a default or cancel button.
class CommandButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit CommandButton(const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
