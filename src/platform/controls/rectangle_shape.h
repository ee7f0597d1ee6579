#pragma once

#include <QWidget>

// A one-pixel outline in the window-text colour, hollow and transparent, that
// takes no input. Kept beneath its siblings, so controls cover its outline.
class RectangleShape : public QWidget {
    Q_OBJECT
  public:
    explicit RectangleShape(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
