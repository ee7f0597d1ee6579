#pragma once

#include <QFocusFrame>
#include <QList>
#include <QPointer>

// A focus mark for controls whose style shows none while they have the focus
// (Fusion marks neither its combo boxes nor its lists): a ring in the
// highlight colour just outside the control that has the focus, as Fusion
// rings a focused text box. It follows the focus among `controls` and hides
// while none of them has it.
class FocusFrame : public QFocusFrame {
    Q_OBJECT
  public:
    FocusFrame(const QList<QWidget*>& controls, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QList<QPointer<QWidget>> controls_;
};
