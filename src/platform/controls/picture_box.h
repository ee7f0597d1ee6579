#pragma once

#include <QImage>
#include <QWidget>

// Shows a picture at its natural size from its top-left corner, cut off at its
// edges and never scaled; with no picture it shows nothing. It takes the focus
// like any control but draws no mark for it.
class PictureBox : public QWidget {
    Q_OBJECT
  public:
    explicit PictureBox(QWidget* parent = nullptr);

    void setPicture(const QImage& picture);
    const QImage& picture() const { return picture_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
};
