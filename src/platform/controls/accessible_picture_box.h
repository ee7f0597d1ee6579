#pragma once

#include <QAccessibleWidget>

class PictureBox;

// A PictureBox as a graphic: its name is the box's accessible name, and its
// description, also its image description, what it shows.
class AccessiblePictureBox : public QAccessibleWidget, public QAccessibleImageInterface {
  public:
    explicit AccessiblePictureBox(QWidget* widget);

    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QString imageDescription() const override;
    QSize imageSize() const override;
    QPoint imagePosition() const override;

  private:
    const PictureBox* box() const;
};
