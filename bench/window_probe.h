#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAbstractItemView;
class QLineEdit;
class QSocketNotifier;
class QWidget;

// Drives a window of the sixteen controls from commands on standard input,
// one a line, and answers each on standard output: "ready" once the window
// is first painted and its event loop runs, then for each command "ok" or
// the seconds that its timed part took.
//
//   pattern TEXT   Text1 set to TEXT (untimed), the lists repainted; a "|"
//                  in TEXT marks where the cursor is left, else at the end
//   cd PATH        the window's own way of opening PATH (untimed)
//   type KEY       a key pressed in Text1; KEY is one character or BackSpace
//   open NAME      the directory list's row NAME made current (untimed),
//                  then Return pressed in it
//
// A timed key runs from its arrival at the window, as the window system
// hands it on (QTest's key events on the QWindow), to the file list
// repainted and the X server done with what the repaint sent it.
class WindowProbe : public QObject {
  public:
    WindowProbe(QWidget* window, std::function<void(const QString&)> openFolder);

  private:
    void command();
    double timedKey(QWidget* target, int key);
    void waitForRepaint();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* window_;
    QLineEdit* text1_;
    QAbstractItemView* dir1_;
    QAbstractItemView* file1_;
    std::function<void(const QString&)> openFolder_;
    QSocketNotifier* input_;
    bool painted_ = false;
};
