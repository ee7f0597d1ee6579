#pragma once

#include <QImage>
#include <QWidget>

// Shows a picture at its natural size from its top-left corner, cut off at its
// edges and never scaled; with no picture it shows nothing. It takes the focus
// like any control but draws no mark for it. To a screen reader it is a
// graphic that tells what it shows.
class PictureBox : public QWidget {
    Q_OBJECT
  public:
    explicit PictureBox(QWidget* parent = nullptr);

    // `name` is the shown file's name, for the description.
    void setPicture(const QImage& picture, const QString& name = QString());
    const QImage& picture() const { return picture_; }

    // What the box shows, in words: "sun.bmp, 320 x 400 pixels, 256 colours",
    // or "empty".
    QString description() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage picture_;
    QString name_;
};
