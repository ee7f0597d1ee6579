#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

// What a modal box showed, as seen by the code that answered it.
struct SeenBox {
    QString title;
    QString text;        // as it reads, without its markup
    QStringList buttons; // left to right
    QString defaultButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool modal = false;
    bool parented = false;
};

// Answers the next modal message box, from the event loop, once it is shown:
// `press` picks the button by its text ("&Yes", "&No", "&OK") or "Esc" for
// the Escape key. Records what the box showed in `seen`; counts boxes in `count`.
void AnswerNextBox(const QString& press, SeenBox* seen = nullptr, int* count = nullptr);
// Answers every box that comes while it lives: the first with presses[0],
// the second with presses[1], and so on; past the list, with Esc.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(QStringList presses);
    ~BoxAnswerer();
    QList<SeenBox> seen;
    QStringList titles() const;

  private:
    QStringList presses_;
    class QTimer* timer_;
};
